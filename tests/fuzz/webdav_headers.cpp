// The request headers the WebDAV layer judges: If (with entity-tag
// evaluation and lock-token confirmation), Range and If-Range, the other
// conditional headers and their dates, Timeout, Depth, Destination and
// Overwrite. Each input is judged by the parsers directly and then served by
// the engine over an in-memory tree, so the headers also meet the methods
// that read them.
//
// Input: byte 0 picks method, target and body; the rest is one header value
// per line in the order of kFields (a missing line leaves the header out).
// "TOKEN" in the If line stands for the token of a lock held on /dir/b.txt.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "webdav/conditional.h"
#include "webdav/engine.h"
#include "webdav/fakes.h"
#include "webdav/if_header.h"
#include "webdav/mem_lock_system.h"

namespace {

using namespace quillon;
using namespace quillon::webdav;

constexpr std::string_view kFields[] = {"If",       "Range",         "If-Range",          "If-Match",
                                        "If-None-Match", "If-Modified-Since", "If-Unmodified-Since",
                                        "Timeout",  "Depth",         "Destination",       "Overwrite"};
constexpr std::string_view kMethods[] = {"GET",  "HEAD", "PUT",  "DELETE",    "PROPFIND", "PROPPATCH",
                                         "LOCK", "UNLOCK", "COPY", "MOVE",   "MKCOL",    "OPTIONS"};
constexpr std::string_view kTargets[] = {"/a.txt", "/dir/", "/dir/b.txt", "/new"};
constexpr std::string_view kLockBody =
    "<?xml version=\"1.0\"?><D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope>"
    "<D:locktype><D:write/></D:locktype><D:owner>fuzz</D:owner></D:lockinfo>";
constexpr std::string_view kPropfindBody =
    "<?xml version=\"1.0\"?><D:propfind xmlns:D=\"DAV:\"><D:prop><D:getetag/></D:prop></D:propfind>";
constexpr std::string_view kProppatchBody =
    "<?xml version=\"1.0\"?><D:propertyupdate xmlns:D=\"DAV:\"><D:set><D:prop><x:a xmlns:x=\"urn:x\">1</x:a>"
    "</D:prop></D:set></D:propertyupdate>";

void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

void CheckRanges(const RangeDecision& d, std::uint64_t size) {
  if (d.kind != RangeDecision::kPartial) return;
  if (d.ranges.empty()) std::abort();
  for (const ByteRange& r : d.ranges) {
    if (r.length == 0 || r.start >= size || r.length > size - r.start) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t control = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

  auto fs = std::make_shared<testing::MemFS>();
  fs->AddFile("/a.txt", "hello world");
  fs->AddDir("/dir");
  fs->AddFile("/dir/b.txt", "bbb");
  fs->AddDir("/dir/sub");
  std::shared_ptr<EngineLockSystem> locks = NewMemLockSystem();
  const auto now = Clock::now();
  EngineLockDetails held;
  held.root = "/dir/b.txt";
  held.duration = std::chrono::seconds(60);
  auto token = locks->Create(now, held);
  if (!token) std::abort();

  http::Request r;
  for (std::string_view name : kFields) {
    if (rest.empty()) break;
    const auto nl = rest.find('\n');
    std::string value(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (name == "If") ReplaceAll(value, "TOKEN", *token);
    if (!value.empty()) r.headers.Add(name, value);
  }

  // The parsers on their own.
  const std::string etag = "\"5f5e1000b\"";
  const Clock::time_point modified = Clock::time_point(std::chrono::seconds(1'600'000'000));
  const std::string_view if_value = r.headers.Get("If");
  if (auto lists = ParseIfHeader(if_value)) {
    for (const IfList& list : *lists) {
      (void)EntityTagsHold(list, etag);
      (void)EntityTagsHold(list, "");
    }
  }
  LockRequest req;
  req.now = now;
  req.if_header = if_value;
  req.host = "example.com";
  req.request_name = "/dir/b.txt";
  req.name0 = "/dir/b.txt";
  req.name1 = control & 1 ? "/a.txt" : "";
  req.deep0 = control & 2;
  req.etag_of = [&](std::string_view name) { return name == "/dir/b.txt" ? etag : std::string(); };
  LockOutcome outcome = ConfirmLocks(*locks, req);
  if (outcome.status == 0) {
    if (!outcome.release) std::abort();
    outcome.release();
  }
  for (std::string_view method : {"GET", "PUT"}) {
    (void)CheckPreconditions(r.headers, method, etag, modified);
    (void)CheckPreconditions(r.headers, method, "", modified);
  }
  for (std::uint64_t length : {std::uint64_t{0}, std::uint64_t{11}, std::uint64_t{1} << 40}) {
    CheckRanges(DecideRanges(r.headers, etag, modified, length), length);
  }
  for (std::string_view name : {"If-Range", "If-Modified-Since", "If-Unmodified-Since"}) {
    if (auto t = ParseHttpDate(r.headers.Get(name))) (void)ParseHttpDate(HttpDate(*t));
  }

  // The same headers where the engine reads them.
  r.method = kMethods[(control >> 2) % std::size(kMethods)];
  r.target = kTargets[control >> 6];
  r.host = "example.com";
  std::string body;
  if (r.method == "LOCK" && (control & 1) == 0) body = kLockBody;
  if (r.method == "PROPFIND" && (control & 1) == 0) body = kPropfindBody;
  if (r.method == "PROPPATCH") body = kProppatchBody;
  if (r.method == "PUT") body = "new content";
  testing::StringBody b(body);
  r.body = &b;
  r.content_length = body.size();
  r.context = std::make_shared<http::RequestContext>();
  Engine engine(EngineConfig{"", fs, locks, [](const http::Request&, const Error*) {}});
  testing::RecordingWriter w;
  engine.ServeHTTP(w, r);
  if (w.status() < 100 || w.status() > 599) std::abort();
  return 0;
}
