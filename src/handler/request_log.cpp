/*
 * Works out the client address for log lines and builds each request's logger lazily.
 * X-Forwarded-For is read only when behindProxy is set. logWebdavRequest is the engine's
 * after-request callback and returns at once unless debug logging is on.
 */
#include "handler/request_log.h"

#include <vector>

#include "common/trim.h"

namespace quillon::handler {

namespace {


}  // namespace

std::string getRealRemoteIP(const http::Request& r, bool behindProxy) {
  if (!behindProxy) return r.remote_address;
  // Every line, empty ones too: the last line is the one the nearest proxy wrote.
  std::string_view last;
  bool found = false;
  for (const auto& [name, value] : r.headers.fields()) {
    if (EqualsIgnoreCase(name, "X-Forwarded-For")) {
      last = value;
      found = true;
    }
  }
  if (!found) return r.remote_address;
  // With "a, b , c" the address is "c". With "a," nothing is left after trimming, and the
  // connection's peer is used instead.
  if (auto comma = last.rfind(','); comma != std::string_view::npos) last = last.substr(comma + 1);
  last = TrimOws(last);
  if (last.empty()) return r.remote_address;
  return std::string(last);
}

const log::Logger& requestLogger::get() const {
  // Built on first use and kept. No lock guards `logger_`, so each requestLogger stays on one
  // thread.
  if (logger_ == nullptr) {
    logger_ = log::Global()->With({log::String("remote_address", getRealRemoteIP(request_, behindProxy_))});
  }
  return *logger_;
}

std::string_view receivedPath(const http::Request& r) {
  std::string_view target = r.target;
  if (auto q = target.find('?'); q != std::string_view::npos) target = target.substr(0, q);
  return target;
}

void logWebdavRequest(const http::Request& r, const Error* err, bool behindProxy) {
  auto global = log::Global();
  if (!global->Enabled(log::Level::kDebug)) return;
  requestLogger logger(r, behindProxy);
  if (err != nullptr) {
    logger->Debug("handle webdav request", {log::String("method", r.method),
                                            log::String("path", std::string(receivedPath(r))), log::Err(*err)});
  } else {
    logger->Debug("handle webdav request",
                  {log::String("method", r.method), log::String("path", std::string(receivedPath(r)))});
  }
}

}  // namespace quillon::handler
