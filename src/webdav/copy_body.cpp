/*
 * Streams a request body into an engine file through a per-thread 256 KiB buffer, allocated on the
 * thread's first call and reused.
 */
#include "webdav/copy_body.h"

#include <memory>

namespace quillon::webdav {

std::span<char> CopyBuffer() {
  constexpr std::size_t kSize = 256 * 1024;
  thread_local std::unique_ptr<char[]> buf(new char[kSize]);
  return {buf.get(), kSize};
}

Status CopyBody(http::RequestBody& body, EngineFile& f) {
  const std::span<char> buf = CopyBuffer();
  for (;;) {
    auto n = body.Read(buf);
    if (!n) return Fail(n.error());
    if (*n == 0) return {};
    std::size_t done = 0;
    while (done < *n) {
      auto w = f.Write(std::span<const char>(buf.data() + done, *n - done));
      if (!w) return Fail(w.error());
      // A zero-length write would retry the same bytes forever.
      if (*w == 0) return Fail(Error("short write"));
      done += *w;
    }
  }
}

}  // namespace quillon::webdav
