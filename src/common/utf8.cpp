#include "common/utf8.h"

#include <utf8proc.h>

namespace quillon {

std::size_t Utf8SequenceLength(std::string_view s, char32_t* code_point) {
  if (s.empty()) return 0;
  utf8proc_int32_t cp = 0;
  // No sequence is longer than 4 bytes; a longer length would only make
  // utf8proc look further than it needs to.
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                                  static_cast<utf8proc_ssize_t>(s.size() < 4 ? s.size() : 4), &cp);
  if (n <= 0) return 0;
  if (code_point != nullptr) *code_point = static_cast<char32_t>(cp);
  return static_cast<std::size_t>(n);
}

bool IsValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = Utf8SequenceLength(s.substr(i));
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace quillon
