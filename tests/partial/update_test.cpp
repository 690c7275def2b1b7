/*
 * Runs `handlePartialUpdate` end to end against a scratch directory that serves as both file
 * system and storage, with an in-memory lock store. Each call builds an `http::Request` and
 * records the reply. The tests then check the status, the plain-text error, the ETag header and
 * the file's bytes. After every case the fixture also checks that no spool file and no lock was
 * left. TMPDIR is pointed at a private directory so that spools can be seen, and custom bodies let
 * a test act while the handler is reading. Further tests cover `spoolBoundedBody` directly and the
 * Allow headers written by `handleOptions`.
 */
#include "partial/update.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "partial/options.h"
#include "partial/spool.h"
#include "partial/update_range.h"
#include "storage/dir.h"
#include "storage/test_dir.h"
#include "webdav/conditional.h"
#include "webdav/fakes.h"
#include "webdav/mem_lock_system.h"

namespace quillon::partial {
namespace {

using storage::TestDir;
using webdav::testing::RecordingWriter;
using webdav::testing::StringBody;

// The media type every PATCH case must send; Content-Range PUTs need none.
constexpr std::string_view kType = "application/x-sabredav-partialupdate";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // An absent or unreadable file reads as "<missing>", so an expected absence can be compared like
  // any content.
  if (!in) return "<missing>";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool IsEmptyDir(const std::string& dir) { return std::filesystem::is_empty(dir); }

// A request body that runs `on_read` before handing out its first bytes.
class HookBody final : public http::RequestBody {
 public:
  HookBody(std::string data, std::function<void()> on_read) : inner_(std::move(data)), on_read_(std::move(on_read)) {}
  Result<std::size_t> Read(std::span<char> buf) override {
    // The hook is cleared before it runs, so it fires only once, on the first Read, even if it
    // reads again itself.
    if (on_read_) std::exchange(on_read_, nullptr)();
    return inner_.Read(buf);
  }

 private:
  StringBody inner_;
  std::function<void()> on_read_;
};

// One user over a scratch directory: a Dir as both filesystem and storage,
// the in-memory lock store, and a private temporary directory for spools.
class PartialUpdateTest : public ::testing::Test {
 protected:
  // Redirects TMPDIR to a private scratch directory so the tests can check that spools are created
  // there and removed. The old value is kept for TearDown.
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    if (old != nullptr) old_tmpdir_ = old;
    ::setenv("TMPDIR", spool_dir_.root().c_str(), 1);
  }
  void TearDown() override {
    if (old_tmpdir_) {
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

  // `dir_` serves as both arguments, and `prefix_` is the URL prefix that If-header tags are
  // checked against.
  PartialUser User() { return PartialUser{dir_, dir_, *locks_, prefix_}; }

  struct Call {
    std::string method = "PATCH";
    std::string path = "/f";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The declared length: the body's own unless set; nullopt for chunked.
    std::optional<std::optional<std::uint64_t>> length;
    // Passed to `StringBody`. The cases that set it expect the read to end in a cancellation error
    // after that many bytes.
    std::optional<std::size_t> break_after;
  };

  RecordingWriter Run(const Call& c, http::RequestBody* body = nullptr) {
    http::Request r;
    r.method = c.method;
    r.target = c.path;
    // The fixed host "h" is the one that tagged If headers must name to be accepted.
    r.host = "h";
    for (const auto& [k, v] : c.headers) r.headers.Add(k, v);
    // An unset `length` declares the body's true size. A set but empty one leaves `content_length`
    // empty, as a chunked request would.
    r.content_length = c.length ? *c.length : std::optional<std::uint64_t>(c.body.size());
    StringBody plain(c.body, c.break_after);
    // A caller's own body, such as a hook or counting body, replaces the plain string body.
    r.body = body != nullptr ? body : &plain;
    r.context = std::make_shared<http::RequestContext>();
    RecordingWriter w;
    handlePartialUpdate(w, r, c.path, User());
    return w;
  }

  // No lock is left: a depth-infinity lock on the root conflicts with any.
  bool NoLocksLeft() {
    // Creating a depth-infinity lock on the root succeeds only when no other lock exists. It is
    // released at once, so the check leaves nothing behind.
    auto token = locks_->Create(webdav::Clock::now(), webdav::EngineLockDetails{"/", std::chrono::nanoseconds(-1), "", false});
    if (!token) return false;
    return locks_->Unlock(webdav::Clock::now(), *token).has_value();
  }

  std::string Lock(const std::string& root, bool zero_depth) {
    auto token = locks_->Create(webdav::Clock::now(),
                                webdav::EngineLockDetails{root, std::chrono::nanoseconds(-1), "", zero_depth});
    EXPECT_TRUE(token) << root;
    return token ? *token : std::string();
  }

  TestDir data_;
  TestDir spool_dir_;
  // Both the handler and the checks go through this `storage::Dir` over `data_`, whose files the
  // cases write and read directly.
  storage::Dir dir_{data_.root()};
  std::shared_ptr<webdav::EngineLockSystem> locks_ = webdav::NewMemLockSystem();
  std::string prefix_;
  std::optional<std::string> old_tmpdir_;
};

TEST_F(PartialUpdateTest, Steps) {
  const std::string ten = "0123456789";
  using H = std::vector<std::pair<std::string, std::string>>;
  const H patch = {{"Content-Type", std::string(kType)}};
  // Copies a header list and adds one header, so cases can extend `patch` without changing it.
  auto with = [&](H h, std::string name, std::string value) {
    h.emplace_back(std::move(name), std::move(value));
    return h;
  };
  // Holding an empty value turns into a request without a content length.
  const std::optional<std::uint64_t> chunked;

  struct Case {
    const char* what;
    Call call;
    int status;
    std::string message;  // the plain-text reply, without its line feed
    std::string after;    // the target afterwards; "<missing>" when there is none
  };
  // A write at offset 100 on a 10-byte file leaves 100 - 10 = 90 zero bytes before the new data.
  const std::string zeros(90, '\0');
  // Successes come first. A suffix longer than the file starts at 0, appending to a missing path
  // creates it with 201, and PATCH ignores Content-Range while PUT ignores Content-Type. When an
  // append breaks off, the bytes that arrived stay, while a bounded patch that breaks off leaves
  // the file as it was.
  const Case cases[] = {
      {"bounded patch replaces in place", {.headers = with(patch, "X-Update-Range", "bytes=0-4"), .body = "ABCDE"},
       204, "", "ABCDE56789"},
      {"bounded patch in the middle", {.headers = with(patch, "X-Update-Range", "bytes=3-5"), .body = "xyz"},
       204, "", "012xyz6789"},
      {"unbounded patch extends", {.headers = with(patch, "X-Update-Range", "bytes=8-"), .body = "ABCD"},
       204, "", "01234567ABCD"},
      {"suffix", {.headers = with(patch, "X-Update-Range", "bytes=-3"), .body = "XYZ"}, 204, "", "0123456XYZ"},
      {"suffix longer than the file", {.headers = with(patch, "X-Update-Range", "bytes=-500"), .body = "ab"},
       204, "", "ab23456789"},
      {"append", {.headers = with(patch, "X-Update-Range", "append"), .body = "++"}, 204, "", "0123456789++"},
      {"append of nothing", {.headers = with(patch, "X-Update-Range", "bytes=-0"), .body = ""}, 204, "", ten},
      {"append creates", {.path = "/new", .headers = with(patch, "X-Update-Range", "append"), .body = "hello"},
       201, "", "hello"},
      {"content range beyond the end leaves zeros",
       {.method = "PUT", .headers = {{"Content-Range", "bytes 100-104/*"}}, .body = "ABCDE"}, 204, "",
       ten + zeros + "ABCDE"},
      {"content range needs no media type, ignores one",
       {.method = "PUT", .headers = {{"Content-Range", "bytes 1-2/10"}, {"Content-Type", "text/plain"}}, .body = "AB"},
       204, "", "0AB3456789"},
      {"patch ignores content range",
       {.headers = with(with(patch, "X-Update-Range", "bytes=0-0"), "Content-Range", "bytes 5-5/*"), .body = "Z"},
       204, "", "Z123456789"},
      // Refusals, in the order the checks come.
      {"no media type", {.headers = {{"X-Update-Range", "bytes=0-4"}}, .body = "ABCDE"}, 415, "missing content type",
       ten},
      {"wrong media type", {.headers = {{"Content-Type", "text/plain"}, {"X-Update-Range", "append"}}, .body = "x"},
       415, "unsupported content type \"text/plain\"", ten},
      {"bad media parameter",
       {.headers = {{"Content-Type", std::string(kType) + "; x"}, {"X-Update-Range", "append"}}, .body = "x"}, 415,
       "mime: invalid media parameter", ten},
      {"no range", {.headers = patch, .body = "x"}, 400, "missing X-Update-Range header", ten},
      {"inverted range", {.headers = with(patch, "X-Update-Range", "bytes=4-0"), .body = "x"}, 416,
       "invalid byte range", ten},
      {"range beyond 64 bits", {.headers = with(patch, "X-Update-Range", "bytes=9223372036854775808-"), .body = "x"},
       400, "invalid byte range start", ten},
      {"bad content range", {.method = "PUT", .headers = {{"Content-Range", "bytes -5/10"}}, .body = "x"}, 400,
       "invalid byte range start", ten},
      {"chunked patch", {.headers = with(patch, "X-Update-Range", "bytes=0-4"), .body = "ABCDEF", .length = chunked},
       411, "missing content length", ten},
      {"declared length differs", {.headers = with(patch, "X-Update-Range", "bytes=0-4"), .body = "ABCDEF"}, 416,
       "content length does not match byte range", ten},
      {"range of 2^63 bytes", {.headers = with(patch, "X-Update-Range", "bytes=0-9223372036854775807"), .body = "A"},
       416, "content length does not match byte range", ten},
      {"chunked body too long",
       {.method = "PUT", .headers = {{"Content-Range", "bytes 0-4/*"}}, .body = "ABCDEF", .length = chunked}, 416,
       "body length does not match byte range", ten},
      {"chunked body too short",
       {.method = "PUT", .headers = {{"Content-Range", "bytes 0-4/*"}}, .body = "ABC", .length = chunked}, 416,
       "body length does not match byte range", ten},
      {"bounded body breaks off",
       {.headers = with(patch, "X-Update-Range", "bytes=0-4"), .body = "ABCDE", .break_after = 2}, 405,
       "request cancelled", ten},
      {"appended body breaks off: what arrived stays",
       {.headers = with(patch, "X-Update-Range", "append"), .body = "ABCDE", .break_after = 2}, 405,
       "request cancelled", ten + "AB"},
      {"collection", {.path = "/d", .headers = with(patch, "X-Update-Range", "append"), .body = "x"}, 405,
       "cannot update a collection", ten},
      {"missing parent", {.path = "/nodir/f", .headers = with(patch, "X-Update-Range", "append"), .body = "x"}, 409,
       "", ten},
      {"If-Match on a missing file",
       {.path = "/new", .headers = with(with(patch, "X-Update-Range", "append"), "If-Match", "*"), .body = "x"}, 412,
       "resource does not exist", "<missing>"},
      {"If-Match stale", {.headers = with(with(patch, "X-Update-Range", "append"), "If-Match", "\"0\""), .body = "x"},
       412, "etag does not match", ten},
      {"If-None-Match * on a file",
       {.headers = with(with(patch, "X-Update-Range", "append"), "If-None-Match", "*"), .body = "x"}, 412,
       "etag matches", ten},
  };
  for (const auto& c : cases) {
    // Each case starts from the same tree: the ten-byte "/f" and the empty collection "/d".
    std::filesystem::remove_all(data_.root());
    data_.Write("/f", ten);
    data_.Mkdir("/d");
    RecordingWriter w = Run(c.call);
    EXPECT_EQ(w.status(), c.status) << c.what;
    // Refusals answer in plain text ending in a line feed, while successes have an empty body.
    if (c.status >= 400) {
      if (!c.message.empty()) {
        EXPECT_EQ(w.body, c.message + "\n") << c.what;
      }
      EXPECT_EQ(w.headers_.Get("Content-Type"), "text/plain; charset=utf-8") << c.what;
    } else {
      EXPECT_EQ(w.body, "") << c.what;
      EXPECT_FALSE(w.headers_.Has("ETag")) << c.what;
    }
    // Only the two entity-tag refusals name the current tag in an ETag header.
    const bool names_etag = c.message == "etag does not match" || c.message == "etag matches";
    EXPECT_EQ(w.headers_.Has("ETag"), names_etag) << c.what;
    // For the collection and missing-parent cases there is no target file, so "/f" is checked to
    // be unchanged.
    const std::string target = c.call.path == "/d" || c.call.path == "/nodir/f" ? "/f" : c.call.path;
    EXPECT_EQ(ReadFile(data_.Path(target)), c.after) << c.what;
    // Whatever the outcome, the spool directory must be empty and the handler's lock released.
    EXPECT_TRUE(IsEmptyDir(spool_dir_.root())) << c.what << ": spool left behind";
    EXPECT_TRUE(NoLocksLeft()) << c.what << ": lock left behind";
  }
}

TEST_F(PartialUpdateTest, StaleTagIsReportedWithTheCurrentOne) {
  // Checks that the ETag sent with a 412 is the current `DefaultETag` of the file, not the stale
  // one from the request.
  data_.Write("/f", "abc");
  RecordingWriter w = Run({.headers = {{"Content-Type", std::string(kType)},
                                       {"X-Update-Range", "append"},
                                       {"If-Match", "\"stale\""}},
                           .body = "x"});
  ASSERT_EQ(w.status(), 412);
  webdav::Context ctx;
  auto st = dir_.Stat(ctx, "/f");
  ASSERT_TRUE(st);
  EXPECT_EQ(w.headers_.Get("ETag"), webdav::DefaultETag(**st));
}

TEST_F(PartialUpdateTest, Locks) {
  prefix_ = "/prefix";
  struct Case {
    const char* what;
    // The If header; "T" stands for the token of the lock on /f.
    std::string if_header;
    // Where the other client's lock is; "" for none besides the one on /f.
    bool lock_file;
    std::string lock_dir;  // a depth-infinity lock on this collection
    int status;
    std::string message;
  };
  // A lock blocks the update with 423 unless the If header names its token. A list that fails, or
  // a tag for another host, gives 412. A tag outside the prefix ends evaluation with 404, even if
  // a later list would hold. Malformed headers give 400.
  const Case cases[] = {
      {"no If, no lock", "", false, "", 204, ""},
      {"no If, file locked", "", true, "", 423, "webdav: locked"},
      {"no If, directory locked deep", "", false, "/d", 423, "webdav: locked"},
      {"token of the file lock", "(<T>)", true, "", 204, ""},
      {"token of the directory lock", "(<T>)", false, "/d", 204, ""},
      {"wrong token, then the right one", "(<opaquelocktoken:wrong>) (<T>)", true, "", 204, ""},
      {"wrong token only", "(<opaquelocktoken:wrong>)", true, "", 412, "webdav: locked"},
      {"stale entity tag beside the token", "(<T> [\"stale\"])", true, "", 412, "webdav: locked"},
      {"tagged with this host and the prefix", "<http://h/prefix/d/f> (<T>)", true, "", 204, ""},
      {"tagged with the bare prefix", "<http://h/prefix> (<T>)", true, "", 204, ""},
      {"tagged with another host", "<http://other/prefix/d/f> (<T>)", true, "", 412, "webdav: locked"},
      {"tagged outside the prefix", "<http://h/elsewhere/d/f> (<T>)", true, "", 404, "invalid url prefix"},
      {"outside the prefix stops before a list that holds", "<http://h/elsewhere/d/f> (<T>) <http://h/prefix/d/f> (<T>)",
       true, "", 404, "invalid url prefix"},
      {"malformed", "(<T>", true, "", 400, "webdav: invalid If header"},
      {"tag in an untagged header", "(<T>) <http://h/prefix/d/f> (<T>)", true, "", 400, "webdav: invalid If header"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(data_.root());
    data_.Write("/d/f", "0123456789");
    std::string token;
    // No case sets both locks, so `token` is the one lock the client holds.
    if (c.lock_file) token = Lock("/d/f", true);
    if (!c.lock_dir.empty()) token = Lock(c.lock_dir, false);
    std::string header = c.if_header;
    // Replaces the "T" inside each "<T>" with the token. The search restarts from the beginning
    // because the replaced text no longer contains "<T>".
    for (auto at = header.find("<T>"); at != std::string::npos; at = header.find("<T>")) {
      header.replace(at + 1, 1, token);
    }

    Call call{.path = "/d/f",
              .headers = {{"Content-Type", std::string(kType)}, {"X-Update-Range", "bytes=0-1"}},
              .body = "AB"};
    if (!header.empty()) call.headers.emplace_back("If", header);
    RecordingWriter w = Run(call);
    EXPECT_EQ(w.status(), c.status) << c.what;
    if (!c.message.empty()) {
      EXPECT_EQ(w.body, c.message + "\n") << c.what;
    }
    // Only a 204 writes "AB" over the first two bytes; every refusal leaves the file as it was.
    EXPECT_EQ(ReadFile(data_.Path("/d/f")), c.status == 204 ? "AB23456789" : "0123456789") << c.what;
    // The client's own lock stays; nothing else does.
    if (!token.empty()) {
      // A successful Unlock shows the handler left the client's lock in place, and it also clears
      // that lock for the check that follows.
      EXPECT_TRUE(locks_->Unlock(webdav::Clock::now(), token)) << c.what << ": the client's lock is gone";
    }
    EXPECT_TRUE(NoLocksLeft()) << c.what;
  }
}

TEST_F(PartialUpdateTest, ConcurrentUpdatesWithoutIfExcludeEachOther) {
  // The second update runs inside the first body's first Read, while the first still holds its
  // lock. It is refused with 423, and only the first "A" is appended.
  data_.Write("/f", "0123456789");
  const Call call{.headers = {{"Content-Type", std::string(kType)}, {"X-Update-Range", "append"}}, .body = "A"};
  std::optional<RecordingWriter> second;
  // The second update arrives while the first is reading its body.
  HookBody first_body("A", [&] { second = Run(call); });
  RecordingWriter first = Run(call, &first_body);
  EXPECT_EQ(first.status(), 204);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status(), 423);
  EXPECT_EQ(ReadFile(data_.Path("/f")), "0123456789A");
  EXPECT_TRUE(NoLocksLeft());
}

TEST_F(PartialUpdateTest, SpoolIsNeverVisibleInTheTemporaryDirectory) {
  data_.Write("/f", "0123456789");
  bool empty_during_body = false;
  // Records whether the spool directory has no entries while the body is being read, when a spool
  // is in use.
  HookBody body("ABCDE", [&] { empty_during_body = IsEmptyDir(spool_dir_.root()); });
  RecordingWriter w =
      Run({.headers = {{"Content-Type", std::string(kType)}, {"X-Update-Range", "bytes=0-4"}}, .body = "ABCDE"}, &body);
  EXPECT_EQ(w.status(), 204);
  EXPECT_TRUE(empty_during_body);
  EXPECT_EQ(ReadFile(data_.Path("/f")), "ABCDE56789");
}

TEST_F(PartialUpdateTest, UnusableTemporaryDirectoryFailsBeforeTheTargetIsTouched) {
  // TMPDIR is pointed at a directory that does not exist. The update must fail with the system's
  // error before the target changes and without leaving a lock. TearDown restores the variable.
  data_.Write("/f", "0123456789");
  ::setenv("TMPDIR", data_.Path("/no-such-dir").c_str(), 1);
  RecordingWriter w =
      Run({.headers = {{"Content-Type", std::string(kType)}, {"X-Update-Range", "bytes=0-4"}}, .body = "ABCDE"});
  EXPECT_EQ(w.status(), 405);
  EXPECT_NE(w.body.find("No such file or directory"), std::string::npos) << w.body;
  EXPECT_EQ(ReadFile(data_.Path("/f")), "0123456789");
  EXPECT_TRUE(NoLocksLeft());
}

// Counts what it hands out, to show that spooling stops one byte past the range.
class CountingBody final : public http::RequestBody {
 public:
  explicit CountingBody(std::size_t size) : size_(size) {}
  Result<std::size_t> Read(std::span<char> buf) override {
    // Never hands out more than `size_` bytes in total, and `given` counts everything read so far.
    const std::size_t n = std::min(buf.size(), size_ - given);
    std::fill_n(buf.data(), n, 'x');
    given += n;
    return n;
  }
  std::size_t given = 0;

 private:
  std::size_t size_;
};

TEST(SpoolBoundedBody, LengthsAndCleanup) {
  TestDir dir;
  {
    StringBody body("hello");
    // A body of exactly the bounded length spools and reads back whole, then reports end with 0.
    auto spool = spoolBoundedBody(body, 5, dir.root());
    ASSERT_TRUE(spool);
    char buf[16];
    auto n = (*spool)->Read(buf);
    ASSERT_TRUE(n);
    EXPECT_EQ(std::string(buf, *n), "hello");
    EXPECT_EQ((*spool)->Read(buf), 0u);
  }
  // Bodies one byte short or one byte long are both rejected with a status of 416.
  for (const std::size_t size : {4u, 6u}) {
    StringBody body(std::string(size, 'x'));
    auto spool = spoolBoundedBody(body, 5, dir.root());
    ASSERT_FALSE(spool);
    EXPECT_EQ(spool.error().message(), "body length does not match byte range");
    EXPECT_EQ(partialUpdateStatus(spool.error(), 405), 416);
  }
  // A 1 GiB body against a 5-byte range is read to only 6 bytes, one past the range, which is
  // enough to show it is too long.
  CountingBody huge(std::size_t{1} << 30);
  EXPECT_FALSE(spoolBoundedBody(huge, 5, dir.root()));
  EXPECT_EQ(huge.given, 6u) << "an overlong body is read one byte past the range, no further";

  // A body that breaks off after 3 bytes gives a cancellation error with no status of its own, so
  // the fallback 405 applies.
  StringBody broken("hello", 3);
  auto spool = spoolBoundedBody(broken, 5, dir.root());
  ASSERT_FALSE(spool);
  EXPECT_TRUE(spool.error().Is(ErrorKind::kCancelled));
  EXPECT_EQ(partialUpdateStatus(spool.error(), 405), 405);

  // Once the spools above are destroyed, their directory holds nothing.
  EXPECT_TRUE(IsEmptyDir(dir.root()));
}

TEST(Options, AllowListsByWhatThePathIs) {
  TestDir data;
  data.Write("/file", "x");
  data.Mkdir("/dir");
  storage::Dir dir(data.root());
  webdav::testing::MemFS mem;
  mem.AddDir("/mount");

  struct Case {
    webdav::EngineFileSystem& storage;
    const char* path;
    std::string_view allow;
  };
  // A path below a file counts as missing. In `MemFS` both the root and an added directory count
  // as collections.
  const Case cases[] = {
      {dir, "/file", kAllowFile},
      {dir, "/dir", kAllowCollection},
      {dir, "/", kAllowCollection},
      {dir, "/missing", kAllowMissing},
      {dir, "/file/below", kAllowMissing},
      {mem, "/", kAllowCollection},
      {mem, "/mount", kAllowCollection},
  };
  for (const auto& c : cases) {
    http::Request r;
    r.method = "OPTIONS";
    RecordingWriter w;
    // The preset "stale" value must be replaced, leaving exactly one Allow value.
    w.header().Set("Allow", "stale");
    handleOptions(w, r, c.path, c.storage);
    EXPECT_EQ(w.status(), 200) << c.path;
    EXPECT_EQ(w.body, "") << c.path;
    EXPECT_EQ(w.headers_.Values("Allow").size(), 1u) << c.path;
    EXPECT_EQ(w.headers_.Get("Allow"), c.allow) << c.path;
    EXPECT_EQ(w.headers_.Get("DAV"), "1, 2, sabredav-partialupdate");
    EXPECT_EQ(w.headers_.Get("MS-Author-Via"), "DAV");
    EXPECT_EQ(w.headers_.Get("Accept-Patch"), "application/x-sabredav-partialupdate");
  }
  // The file allow list ends with the two methods a partial update uses, PUT and PATCH.
  EXPECT_TRUE(std::string_view(kAllowFile).ends_with("PUT, PATCH"));
}

}  // namespace
}  // namespace quillon::partial
