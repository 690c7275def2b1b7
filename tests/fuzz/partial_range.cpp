// The partial-update headers: X-Update-Range and its content type (PATCH),
// Content-Range (PUT), and where a parsed range lands in a file. Whatever the
// text, a parse gives a range that is consistent or an error, and placing it
// in a file never gives a negative offset.

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "partial/update_range.h"

namespace {

using namespace quillon::partial;

void Check(const quillon::Result<UpdateRange>& r) {
  if (!r) {
    (void)partialUpdateStatus(r.error(), 400);
    return;
  }
  const UpdateRange& u = *r;
  if (u.append && (u.start != 0 || u.end != 0 || u.bounded)) std::abort();
  if (u.bounded && (u.start < 0 || u.end < u.start)) std::abort();
  if (u.start < 0 && u.bounded) std::abort();
  for (std::int64_t size : {std::int64_t{0}, std::int64_t{10}, std::numeric_limits<std::int64_t>::max()}) {
    const std::int64_t offset = partialUpdateOffset(u, size);
    if (offset < 0) std::abort();
    if (u.bounded && offset <= u.end) {
      const std::uint64_t length = boundedLength(u, offset);
      if (length == 0 || length != static_cast<std::uint64_t>(u.end) - static_cast<std::uint64_t>(offset) + 1) {
        std::abort();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)checkPartialUpdateContentType(text);
  Check(parseUpdateRange(text));
  Check(parseContentRange(text));
  Check(parseByteRange(text, true));
  Check(parseByteRange(text, false));
  return 0;
}
