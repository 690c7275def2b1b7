#pragma once

// Who sent a request, for the logs, and the logger that says so on every line
// of the request. Behind a reverse proxy the client is the last hop that the
// proxy appended to X-Forwarded-For; the address only ever feeds the logs.

#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "http/handler.h"
#include "log/logger.h"

namespace quillon::handler {

// The connection's peer as the HTTP layer reports it (host and port), or with
// `behindProxy` the last entry of the last X-Forwarded-For line when that is
// not blank.
std::string getRealRemoteIP(const http::Request& r, bool behindProxy);

// The process-wide logger with "remote_address" on every line. The derived
// logger is built on the first line written, so a request that logs nothing
// costs nothing.
class requestLogger {
 public:
  requestLogger(const http::Request& r, bool behindProxy) : request_(r), behindProxy_(behindProxy) {}

  bool Enabled(log::Level level) const { return log::Global()->Enabled(level); }
  const log::Logger& get() const;
  const log::Logger* operator->() const { return &get(); }

 private:
  const http::Request& request_;
  bool behindProxy_;
  mutable std::shared_ptr<log::Logger> logger_;
};

// The URL path as the client sent it, prefix included, without the query.
std::string_view receivedPath(const http::Request& r);

// The line the engine writes after every request it served: "method" as the
// engine saw it, "path" as received, "error" only when there is one.
void logWebdavRequest(const http::Request& r, const Error* err, bool behindProxy);

}  // namespace quillon::handler
