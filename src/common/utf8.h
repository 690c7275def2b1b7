#pragma once

// Reading UTF-8 from outside input (paths, header values, names on disk):
// the one decoder every layer uses, so that they agree on what is well formed.

#include <cstddef>
#include <string_view>

namespace quillon {

// Length (1 to 4) of the well-formed UTF-8 sequence that starts `s`, storing
// its code point in `*code_point` when given; 0 when `s` is empty or starts
// with no well-formed sequence: a stray continuation byte, an overlong form,
// a surrogate, a value above U+10FFFF, or a sequence cut short.
std::size_t Utf8SequenceLength(std::string_view s, char32_t* code_point = nullptr);

// Whether all of `s` is well-formed UTF-8.
bool IsValidUtf8(std::string_view s);

}  // namespace quillon
