#include "handler/handler.h"

namespace quillon::handler {

namespace {

// Answers every request with 404 until the WebDAV engine is wired in.
class NotFoundHandler : public http::Handler {
 public:
  void ServeHTTP(http::ResponseWriter& w, http::Request&) override { http::Error(w, "404 page not found", 404); }
};

}  // namespace

Result<std::shared_ptr<http::Handler>> NewHandler(const config::Config&) {
  return std::make_shared<NotFoundHandler>();
}

}  // namespace quillon::handler
