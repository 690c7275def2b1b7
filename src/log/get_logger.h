#pragma once

#include <memory>

#include "common/error.h"
#include "config/config.h"
#include "log/logger.h"

namespace quillon::log {

// The program's logger from the "Log" settings and "Debug": info level (debug
// with Debug), sampling, stack traces on errors, coloured capital levels when
// Colors is on and the format is not "json".
Result<std::shared_ptr<Logger>> GetLogger(const config::Config& config);

}  // namespace quillon::log
