/*
 * Provides a gtest fixture that runs single requests through a fresh Engine over an in-memory file
 * system and lock system. Because fs and locks outlive each Do call, state left by one request is
 * seen by the next, and prefix may be changed between calls. The completion callback counts
 * requests and keeps the last error message.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "webdav/engine.h"
#include "webdav/fakes.h"
#include "webdav/mem_lock_system.h"

namespace quillon::webdav::testing {

// What a RecordingWriter captured from one request.
struct Response {
  int status = 0;
  http::Headers headers;
  std::string body;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// An engine over a MemFS holding /a.txt, /dir/b.txt and /dir/sub/.
class EngineTest : public ::testing::Test {
 protected:
  EngineTest() {
    fs->AddFile("/a.txt", "hello world");
    fs->AddDir("/dir");
    fs->AddFile("/dir/b.txt", "bbb");
    fs->AddDir("/dir/sub");
  }

  // When break_after is set, the body breaks off after that many bytes and no Content-Length is
  // given, so the engine reads without a known size.
  Response Do(const std::string& method, const std::string& target, const HeaderList& headers = {},
              const std::string& body = "", std::optional<std::size_t> break_after = std::nullopt) {
    EngineConfig cfg{prefix, fs, locks, [this](const http::Request&, const Error* e) {
                       ++callbacks;
                       // A null error, as after a success, clears last_error.
                       last_error = e ? e->message() : "";
                     }};
    Engine engine(cfg);
    StringBody b(body, break_after);
    http::Request r;
    r.method = method;
    r.target = target;
    r.host = "example.com";
    for (const auto& [k, v] : headers) r.headers.Add(k, v);
    r.content_length = break_after ? std::nullopt : std::optional<std::uint64_t>(body.size());
    r.body = &b;
    RecordingWriter w;
    engine.ServeHTTP(w, r);
    return {w.status(), w.headers_, w.body};
  }

  std::string prefix;
  std::shared_ptr<MemFS> fs = std::make_shared<MemFS>();
  std::shared_ptr<EngineLockSystem> locks = NewMemLockSystem();
  int callbacks = 0;
  std::string last_error;
};

}  // namespace quillon::webdav::testing
