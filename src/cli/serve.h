#pragma once

// The run of the root command: configuration, logger, handler, listener, then
// serving until a stop signal or a serving failure.

#include <string>

#include "common/error.h"
#include "config/flags.h"

namespace quillon::cli {

// Blocks the stop signals (interrupt, termination) in the calling thread so
// that every thread started later inherits the mask and the signals stay
// pending until the run waits for them; ignores SIGPIPE for the process, as
// the server reports a peer that left as an error instead. Call before any
// thread starts.
Status BlockStopSignals();

// Serves until a stop signal (success) or a serving failure (the error).
// Failures before serving are returned at once.
Status RunServer(const std::string& config_path, const config::FlagSet& flags);

}  // namespace quillon::cli
