/*
 * Builds the whole request handler from a config over a scratch directory and sends in-memory
 * requests straight to it, with the process logger captured for checks. Tests change cfg, then
 * call Do. Do builds the handler on first use, so later cfg changes need an explicit Build. The
 * logger is made global in the constructor and cleared in the destructor. Free helpers make Basic
 * credentials, bcrypt password entries, and regex or path permission rules.
 */
#pragma once

// A handler over a scratch directory, with the process logger captured, and
// requests sent straight to it.

#include <crypt.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "auth/permissions.h"
#include "config/config.h"
#include "handler/handler.h"
#include "log/log_test_util.h"
#include "storage/test_dir.h"
#include "webdav/engine_fixture.h"
#include "webdav/fakes.h"

namespace quillon::handler::testing {

using webdav::testing::HeaderList;
using webdav::testing::Response;

// Base64 with padding. For example, "ab" skips the loop because 0+2<2 is false. Then v is
// 0x616200, which gives "YWI=".
inline std::string Base64(std::string_view text) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < text.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(text[i]) << 16) | (static_cast<unsigned char>(text[i + 1]) << 8) |
                       static_cast<unsigned char>(text[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(v >> s) & 63]);
  }
  // One or two bytes remain. Their bits fill two or three characters, and '=' pads the group to
  // four.
  if (i < text.size()) {
    unsigned v = static_cast<unsigned char>(text[i]) << 16;
    if (i + 1 < text.size()) v |= static_cast<unsigned char>(text[i + 1]) << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(i + 1 < text.size() ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

inline std::string Basic(std::string_view user, std::string_view password) {
  return "Basic " + Base64(std::string(user) + ":" + std::string(password));
}

// "{bcrypt}" + a cheap bcrypt hash of `password`.
inline std::string BcryptPassword(const std::string& password) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // Cost 4 is the lowest bcrypt cost, which keeps hashing fast in tests.
  EXPECT_NE(::crypt_gensalt_rn("$2b$", 4, nullptr, 0, setting, sizeof setting), nullptr);
  crypt_data data{};
  const char* hash = ::crypt_rn(password.c_str(), setting, &data, sizeof data);
  return std::string("{bcrypt}") + hash;
}

inline auth::RulePtr RegexRule(const std::string& re, std::string_view perms) {
  auth::Rule r;
  // The pattern must compile, since the result is dereferenced directly.
  r.Regex = *auth::CompileRegex(re);
  EXPECT_TRUE(r.Permissions.UnmarshalText(perms));
  return std::make_shared<const auth::Rule>(std::move(r));
}

inline auth::RulePtr PathRule(const std::string& path, std::string_view perms) {
  auth::Rule r;
  r.Path = path;
  EXPECT_TRUE(r.Permissions.UnmarshalText(perms));
  // Validate must accept the path before the rule can be used.
  EXPECT_TRUE(r.Validate());
  return std::make_shared<const auth::Rule>(std::move(r));
}

class PipelineTest : public ::testing::Test {
 protected:
  // The default user is served from the scratch root with CRUD permissions.
  PipelineTest() {
    cfg.Directory = dir.root();
    EXPECT_TRUE(cfg.Permissions.UnmarshalText("CRUD"));
    log::SetGlobal(logs.logger);
  }
  ~PipelineTest() override { log::SetGlobal(nullptr); }

  config::User MakeUser(std::string name, std::string password) {
    config::User u;
    // Copies only the UserPermissions part of cfg, as it is at the time of the call. Later edits
    // to cfg do not reach users made earlier.
    static_cast<config::UserPermissions&>(u) = cfg;
    u.Username = std::move(name);
    u.Password = std::move(password);
    return u;
  }

  // Builds the handler from `cfg` as it stands (validated first).
  http::Handler& Build() {
    // A validation failure is reported, but the build is still attempted.
    auto ok = cfg.Validate();
    EXPECT_TRUE(ok) << (ok ? "" : ok.error().message());
    auto built = NewHandler(cfg);
    EXPECT_TRUE(built);
    // Replaces any handler built earlier.
    handler = std::move(*built);
    return *handler;
  }

  Response Do(const std::string& method, const std::string& target, const HeaderList& headers = {},
              const std::string& body = "", bool tls = false) {
    if (handler == nullptr) Build();
    webdav::testing::StringBody b(body);
    http::Request r;
    r.method = method;
    r.target = target;
    r.host = "example.com";
    // Every request comes from the same remote address.
    r.remote_address = "192.0.2.1:4000";
    r.tls = tls;
    r.context = std::make_shared<http::RequestContext>();
    for (const auto& [k, v] : headers) r.headers.Add(k, v);
    r.content_length = body.size();
    // The body object lives only until Do returns, which covers ServeHTTP.
    r.body = &b;
    webdav::testing::RecordingWriter w;
    handler->ServeHTTP(w, r);
    return {w.status(), w.headers_, w.body};
  }

  // The log lines written so far that contain `text`.
  int LinesWith(std::string_view text) const {
    int n = 0;
    // Counts matching lines, not occurrences, so a line holding the text twice counts once.
    for (const auto& line : logs.sink->Lines()) n += line.find(text) != std::string::npos;
    return n;
  }

  storage::TestDir dir;
  config::Config cfg = config::Config::Defaults();
  log::testing::TestLogger logs = log::testing::MakeTestLogger(log::Encoding::kJson, false);
  std::shared_ptr<http::Handler> handler;
};

}  // namespace quillon::handler::testing
