#pragma once

// The root command's setting flags as the configuration loader sees them: each
// flag's value in text form and whether it was given on the command line.

#include <map>
#include <optional>
#include <string>

namespace quillon::config {

struct FlagValue {
  std::string value;     // the given value, or the flag's default, as text
  bool changed = false;  // given on the command line
};

// Keyed by flag name: "address", "port", "tls", "cert", "key", "prefix", "config".
using FlagSet = std::map<std::string, FlagValue>;

}  // namespace quillon::config
