#include "config/get_logger.h"

namespace quillon::config {

Result<std::shared_ptr<log::Logger>> GetLogger(const Config& config) {
  log::LoggerOptions options;
  options.level = config.Debug ? log::Level::kDebug : log::Level::kInfo;
  options.color_levels = config.Log.Colors && config.Log.Format != "json";
  options.encoding = config.Log.Format;
  options.outputs = config.Log.Outputs;
  return log::NewLogger(options);
}

}  // namespace quillon::config
