#pragma once

// Loading the configuration: flags, environment, file and built-in defaults
// merged into one validated Config.

#include <string>

#include "common/error.h"
#include "config/config.h"
#include "config/flags.h"

namespace quillon::config {

// `config_path` names the configuration file (may be empty: search for one);
// `flags` are the root command's setting flags. On success the result is
// complete and validated.
Result<Config> ParseConfig(const std::string& config_path, const FlagSet& flags);

}  // namespace quillon::config
