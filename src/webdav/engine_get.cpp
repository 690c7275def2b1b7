// GET, HEAD and POST of a file: entity tag, conditional requests, byte ranges.

#include <random>

#include "webdav/conditional.h"
#include "webdav/engine_internal.h"

namespace quillon::webdav::detail {
namespace {

// Sends `length` bytes from `offset`, zero-copy when the file has a descriptor.
Status SendRange(http::ResponseWriter& w, EngineFile& f, std::uint64_t offset, std::uint64_t length) {
  // An empty range returns at once, before any seek or SendFile.
  if (length == 0) return {};
  // With a descriptor, the range goes to SendFile; otherwise it is read through the thread's
  // CopyBuffer after a seek.
  if (const int fd = f.NativeHandle(); fd >= 0) return w.SendFile(fd, offset, length);
  if (auto pos = f.Seek(static_cast<std::int64_t>(offset), Whence::kStart); !pos) return Fail(pos.error());
  const std::span<char> buf = CopyBuffer();
  while (length > 0) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length, buf.size()));
    auto n = f.Read(std::span<char>(buf.data(), want));
    if (!n) return Fail(n.error());
    // The file ended before the promised length, so the response would fall short; this is
    // reported as kEndOfData.
    if (*n == 0) return Fail(ErrorKind::kEndOfData);
    if (auto ok = w.Write(std::span<const char>(buf.data(), *n)); !ok) return Fail(ok.error());
    length -= *n;
  }
  return {};
}

// Start 100, length 100 and size 1000 give "bytes 100-199/1000"; length must be at least 1.
std::string ContentRange(const ByteRange& r, std::uint64_t size) {
  return "bytes " + std::to_string(r.start) + "-" + std::to_string(r.start + r.length - 1) + "/" +
         std::to_string(size);
}

std::string Boundary() {
  std::random_device rd;
  char buf[32];
  // Three random values, each as 8 hex digits: 24 characters.
  std::snprintf(buf, sizeof buf, "%08x%08x%08x", rd(), rd(), rd());
  return buf;
}

}  // namespace

Reply HandleGet(Call& c) {
  auto opened = c.cfg.fs->OpenFile(c.ctx, c.name, O_RDONLY, 0);
  // Any open failure answers 404.
  if (!opened) return Answer(404, opened.error());
  EngineFilePtr f = std::move(*opened);
  struct Closer {
    EngineFile& f;
    ~Closer() { (void)f.Close(); }
  } closer{*f};

  auto st = f->Stat();
  if (!st) return Answer(404, st.error());
  const FileStat& info = **st;
  // A collection answers 405, which ServeHTTP pairs with an Allow header.
  if (info.is_dir) return Answer(405, Error("cannot read a collection"));

  const std::string etag = ETagOf(c.ctx, info);
  http::Headers& h = c.w.header();
  // ETag and Last-Modified are set before the precondition check, so a 304 still carries them.
  h.Set("ETag", etag);
  h.Set("Last-Modified", HttpDate(info.modified));
  switch (CheckPreconditions(c.r.headers, c.r.method, etag, info.modified)) {
    case Precondition::kFailed: return Answer(412);
    case Precondition::kNotModified: return Answer(304);
    case Precondition::kProceed: break;
  }

  const std::string ctype = ContentTypeOf(c.ctx, *f, info, c.name, /*ask_hook=*/false);
  // A negative size counts as 0.
  const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(info.size, 0));
  const bool body = c.r.method != "HEAD";
  h.Set("Accept-Ranges", "bytes");

  const RangeDecision ranges = DecideRanges(c.r.headers, etag, info.modified, size);
  if (ranges.kind == RangeDecision::kUnsatisfiable) {
    h.Set("Content-Range", "bytes */" + std::to_string(size));
    return Answer(416);
  }
  // One range is sent plainly with Content-Range: size 1000 and range 100-199 give Content-Length
  // 100, "bytes 100-199/1000" and status 206.
  if (ranges.kind == RangeDecision::kFull || ranges.ranges.size() == 1) {
    const ByteRange r = ranges.kind == RangeDecision::kFull ? ByteRange{0, size} : ranges.ranges.front();
    h.Set("Content-Type", ctype);
    h.Set("Content-Length", std::to_string(r.length));
    if (ranges.kind == RangeDecision::kPartial) h.Set("Content-Range", ContentRange(r, size));
    c.w.WriteHeader(ranges.kind == RangeDecision::kFull ? 200 : 206);
    // HEAD stops here with the full headers.
    if (!body) return Done();
    // Headers are out, so a send failure returns status 0 and reaches only the callback through
    // its error.
    if (auto ok = SendRange(c.w, *f, r.start, r.length); !ok) return {0, ok.error()};
    return Done();
  }

  // Several ranges: multipart/byteranges with an exact length.
  const std::string boundary = Boundary();
  std::vector<std::string> heads;
  std::uint64_t total = 0;
  // Each part's header is built first so that total, the exact Content-Length, sums the part
  // headers, range lengths and the closing tail.
  for (const auto& r : ranges.ranges) {
    heads.push_back("\r\n--" + boundary + "\r\nContent-Type: " + ctype + "\r\nContent-Range: " +
                    ContentRange(r, size) + "\r\n\r\n");
    total += heads.back().size() + r.length;
  }
  const std::string tail = "\r\n--" + boundary + "--\r\n";
  total += tail.size();
  h.Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  h.Set("Content-Length", std::to_string(total));
  c.w.WriteHeader(206);
  if (!body) return Done();
  // Each part header, then its bytes; the tail closes the multipart body.
  for (std::size_t i = 0; i < ranges.ranges.size(); ++i) {
    if (auto ok = c.w.WriteString(heads[i]); !ok) return {0, ok.error()};
    if (auto ok = SendRange(c.w, *f, ranges.ranges[i].start, ranges.ranges[i].length); !ok) return {0, ok.error()};
  }
  if (auto ok = c.w.WriteString(tail); !ok) return {0, ok.error()};
  return Done();
}

}  // namespace quillon::webdav::detail
