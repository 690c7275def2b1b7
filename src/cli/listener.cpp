#include "cli/listener.h"

#include <string_view>

namespace quillon::cli {

Result<http::Listener> GetListener(const config::Config& config) {
  constexpr std::string_view kSystemd = "sd-listen-fd:";
  constexpr std::string_view kUnix = "unix:";
  const std::string& address = config.Address;
  if (address.starts_with(kSystemd)) return http::ListenSystemd(address.substr(kSystemd.size()));
  if (address.starts_with(kUnix)) return http::ListenUnix(address.substr(kUnix.size()));
  // Joined as they are, so an IPv6 literal keeps its brackets.
  return http::ListenTcp(address + ":" + std::to_string(config.Port));
}

}  // namespace quillon::cli
