#pragma once

// The request entry of the program: everything the server receives goes to the
// handler built here.

#include <memory>

#include "common/error.h"
#include "config/config.h"
#include "http/handler.h"

namespace quillon::handler {

Result<std::shared_ptr<http::Handler>> NewHandler(const config::Config& config);

}  // namespace quillon::handler
