#pragma once

// Building the program's logger from its configuration; the logger itself
// knows nothing of the configuration.

#include <memory>

#include "common/error.h"
#include "config/config.h"
#include "log/logger.h"

namespace quillon::config {

// The program's logger from the "Log" settings and "Debug": info level (debug
// with Debug), sampling, stack traces on errors, coloured capital levels when
// Colors is on and the format is not "json".
Result<std::shared_ptr<log::Logger>> GetLogger(const Config& config);

}  // namespace quillon::config
