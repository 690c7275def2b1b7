#pragma once

// The request entry of the program. NewHandler builds, once before the server
// listens, one handlerUser per configured user plus the default one for
// anonymous service, all locking through one shared store; Handler's
// ServeHTTP runs every request through the pipeline: security headers,
// authentication, target normalisation, the permission decision, lock-token
// and subtree checks, collection reads, OPTIONS and partial updates answered
// by the program, then the acting user's WebDAV engine.
//
// After construction everything here is read-only and shared by the request
// threads without locks, except each user's remembered password digest
// (replaced atomically) and the lock store (which serialises itself).

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "access/permissions_fs.h"
#include "auth/password.h"
#include "common/error.h"
#include "config/config.h"
#include "http/handler.h"
#include "webdav/engine.h"

namespace quillon::listing {
class listingTemplate;
}

namespace quillon::handler {

class requestLogger;

// One user's bundle: the configuration record, the engine configuration over
// the user's own storage and lock names, and the remembered password digest.
struct handlerUser {
  config::User user;
  // The engine configuration: prefix, the permission-enforcing filesystem,
  // the user's lock system over the shared store, the logging callback.
  webdav::EngineConfig handler;
  // The storage the user sees through the permission rules, with the subtree
  // checks; the engine's filesystem is this same object.
  std::shared_ptr<access::permissionsFS> fs;
  // The storage itself, unfiltered: existence tests and collection checks.
  std::shared_ptr<webdav::EngineFileSystem> storage;
  // The engine, built once; a request that needs other layers builds its own.
  std::unique_ptr<webdav::Engine> engine;
  auth::verifiedDigest verified;

  // The remembered digest of the last accepted password, else the stored
  // password; an accepted password becomes the remembered one.
  auth::PasswordCheck checkPassword(std::string_view given);
};

class Handler final : public http::Handler {
 public:
  // Everything is built here; nothing fails per request that could fail now.
  static Result<std::unique_ptr<Handler>> Build(const config::Config& config);

  void ServeHTTP(http::ResponseWriter& w, http::Request& r) override;

  // For tests: the bcrypt hash that unknown names are compared against.
  const std::string& decoyHash() const { return decoyHash_; }
  const handlerUser& defaultUser() const { return *user_; }

 private:
  Handler() = default;

  // The acting user, or nullptr when the request has been answered.
  handlerUser* authenticate(http::ResponseWriter& w, const http::Request& r, const requestLogger& rlog);

  bool noPassword_ = false;
  bool behindProxy_ = false;
  std::string hsts_;
  config::Listing listing_;
  std::shared_ptr<const listing::listingTemplate> listingTemplate_;
  std::unique_ptr<handlerUser> user_;
  std::map<std::string, std::unique_ptr<handlerUser>, std::less<>> users_;
  std::string decoyHash_;
};

// The server's handler: the pipeline, behind the CORS filter when enabled.
// Logs the start-up warnings of an unprotected configuration.
Result<std::shared_ptr<http::Handler>> NewHandler(const config::Config& config);

// The lock token a request proves it may use at its path: UNLOCK's Lock-Token
// (angle brackets optional), or the one condition of a lock refresh's If
// header; "" otherwise.
std::string lockToken(const http::Request& r);

// Discards every body byte and reports it written; the status and headers
// pass through. HEAD replies go out through it.
class responseWriterNoBody final : public http::ResponseWriter {
 public:
  explicit responseWriterNoBody(http::ResponseWriter& w) : w_(w) {}

  http::Headers& header() override { return w_.header(); }
  void WriteHeader(int status) override { w_.WriteHeader(status); }
  Result<std::size_t> Write(std::span<const char> data) override {
    w_.WriteHeader(200);
    return data.size();
  }
  Status Flush() override { return w_.Flush(); }
  Status SendFile(int, std::uint64_t, std::uint64_t) override {
    w_.WriteHeader(200);
    return {};
  }
  bool HeaderWritten() const override { return w_.HeaderWritten(); }
  int status() const override { return w_.status(); }

 private:
  http::ResponseWriter& w_;
};

}  // namespace quillon::handler
