/*
 * Maps configuration onto logger options. Format is passed as the encoder name, so an unknown
 * format surfaces as NewLogger's error.
 */
#include "log/get_logger.h"

namespace quillon::log {

Result<std::shared_ptr<Logger>> GetLogger(const config::Config& config) {
  LoggerOptions options;
  options.level = config.Debug ? Level::kDebug : Level::kInfo;
  options.color_levels = config.Log.Colors && config.Log.Format != "json";
  options.encoding = config.Log.Format;
  options.outputs = config.Log.Outputs;
  return NewLogger(options);
}

}  // namespace quillon::log
