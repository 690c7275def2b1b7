#include "config/parse.h"

#include <cstdlib>

namespace quillon::config {

namespace {

Result<bool> ParseBool(const std::string& text) {
  if (text == "1" || text == "t" || text == "T" || text == "true" || text == "TRUE" || text == "True") return true;
  if (text.empty() || text == "0" || text == "f" || text == "F" || text == "false" || text == "FALSE" ||
      text == "False")
    return false;
  return Fail("invalid boolean \"" + text + "\"");
}

}  // namespace

Result<Config> ParseConfig(const std::string& /*config_path*/, const FlagSet& flags) {
  Config c = Config::Defaults();
  for (const auto& [name, flag] : flags) {
    if (!flag.changed) continue;
    if (name == "address") c.Address = flag.value;
    else if (name == "port") {
      char* end = nullptr;
      long long v = std::strtoll(flag.value.c_str(), &end, 0);
      if (end == nullptr || *end != '\0') return Fail("invalid port \"" + flag.value + "\"");
      c.Port = v;
    } else if (name == "tls") {
      auto b = ParseBool(flag.value);
      if (!b) return Fail(b.error());
      c.TLS = *b;
    } else if (name == "cert") c.Cert = flag.value;
    else if (name == "key") c.Key = flag.value;
    else if (name == "prefix") c.Prefix = flag.value;
  }
  return c;
}

}  // namespace quillon::config
