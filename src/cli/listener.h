#pragma once

#include "common/error.h"
#include "config/config.h"
#include "http/listener.h"

namespace quillon::cli {

// The listening socket for `Address` and `Port`: "sd-listen-fd:<name>" takes
// a socket handed over by systemd, "unix:<path>" a Unix-domain socket (the port
// plays no part in either), anything else TCP at "<Address>:<Port>".
Result<http::Listener> GetListener(const config::Config& config);

}  // namespace quillon::cli
