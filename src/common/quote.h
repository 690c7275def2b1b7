#pragma once

// Quoting of text for error messages: double-quoted strings and single-quoted
// characters, with backslash escapes for quotes, backslashes and anything that
// would not print.

#include <string>
#include <string_view>

namespace quillon {

// `text` in double quotes; invalid UTF-8 bytes become \xNN.
std::string QuoteString(std::string_view text);

// One Unicode character in single quotes, escaped as a character literal when
// it does not print ('\x00', '\u00a0', '\'').
std::string QuoteRune(char32_t rune);

}  // namespace quillon
