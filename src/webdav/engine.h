#pragma once

// The WebDAV engine (RFC 4918, class 1 and 2): serves one request of one user
// over an EngineFileSystem and an EngineLockSystem. Cheap to copy; build one
// per request when a layer of the filesystem differs per request.

#include <functional>
#include <memory>
#include <string>

#include "common/error.h"
#include "http/handler.h"
#include "webdav/filesystem.h"
#include "webdav/lock_system.h"

namespace quillon::webdav {

struct EngineConfig {
  // Stripped from the request path and from the Destination path; a request
  // outside it answers 404.
  std::string prefix;
  std::shared_ptr<EngineFileSystem> fs;
  std::shared_ptr<EngineLockSystem> locks;
  // Runs after every request with the request's error, or nullptr.
  std::function<void(const http::Request&, const Error*)> callback;
};

class Engine final : public http::Handler {
 public:
  explicit Engine(EngineConfig config) : config_(std::move(config)) {}

  const EngineConfig& config() const { return config_; }
  void ServeHTTP(http::ResponseWriter& w, http::Request& r) override;

 private:
  EngineConfig config_;
};

}  // namespace quillon::webdav
