#include "handler/handler.h"

#include "auth/permissions.h"
#include "handler/request.h"
#include "log/field.h"
#include "log/logger.h"
#include "storage/dir.h"
#include "webdav/engine.h"
#include "webdav/mem_lock_system.h"

namespace quillon::handler {

namespace {

// Serves the global settings to anonymous clients: HSTS over TLS, the request
// target normalised, the permission rules asked, then the WebDAV engine.
class Handler final : public http::Handler {
 public:
  Handler(const config::Config& config, std::shared_ptr<storage::Dir> storage)
      : permissions_(config), storage_(storage), hsts_(config.HSTS) {
    webdav::EngineConfig engine;
    engine.prefix = config.Prefix;
    engine.fs = std::move(storage);
    engine.locks = webdav::NewMemLockSystem();
    engine.callback = [](const http::Request& r, const quillon::Error* err) {
      auto logger = log::Global();
      if (!logger->Enabled(log::Level::kDebug)) return;
      if (err != nullptr) {
        logger->Debug("handle webdav request", {log::String("method", r.method), log::String("url", r.target),
                                                log::String("remote_address", r.remote_address), log::Err(*err)});
      } else {
        logger->Debug("handle webdav request", {log::String("method", r.method), log::String("url", r.target),
                                                log::String("remote_address", r.remote_address)});
      }
    };
    engine_ = std::make_unique<webdav::Engine>(std::move(engine));
  }

  void ServeHTTP(http::ResponseWriter& w, http::Request& r) override {
    if (!hsts_.empty() && r.tls) w.header().Set("Strict-Transport-Security", hsts_);

    auto req = newRequest(r, engine_->config().prefix);
    if (!req) {
      log::Global()->Info("invalid request path or destination",
                          {log::String("remote_address", r.remote_address), log::Err(req.error())});
      http::Error(w, "Invalid request path or destination", 400);
      return;
    }

    webdav::Context& ctx = *r.context;
    auto exists = [&](std::string_view path) {
      auto st = storage_->Stat(ctx, path);
      return st.has_value() || !st.error().Is(ErrorKind::kNotFound);
    };
    const auth::RequestTarget target{req->method, req->path, req->destination};
    if (!auth::Allowed(permissions_.Rules, permissions_.Permissions, permissions_.caseInsensitive, target, exists)) {
      w.WriteHeader(403);
      return;
    }

    w.header().Set("Content-Security-Policy", "sandbox");
    engine_->ServeHTTP(w, r);
  }

 private:
  config::UserPermissions permissions_;
  std::shared_ptr<storage::Dir> storage_;
  std::string hsts_;
  std::unique_ptr<webdav::Engine> engine_;
};

}  // namespace

Result<std::shared_ptr<http::Handler>> NewHandler(const config::Config& config) {
  auto storage = std::make_shared<storage::Dir>(config.Directory, config.NoSniff);
  return std::make_shared<Handler>(config, std::move(storage));
}

}  // namespace quillon::handler
