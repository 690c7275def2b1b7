/*
 * Quotes text for messages by decoding it as UTF-8 with utf8proc and passing each code point
 * through AppendEscaped. AppendEscaped chooses between a backslash before the active quote or a
 * backslash, the character as it is, a C-style short escape, and a numeric escape. Printable
 * decides by Unicode general category: letters, marks, numbers, punctuation, symbols and the plain
 * space print as they are, while other spaces, controls and points of any other category are
 * escaped.
 */
#include "common/quote.h"

#include <utf8proc.h>

#include <cstdio>

namespace quillon {

namespace {

bool Printable(char32_t r) {
  if (r == U' ') return true;
  // Surrogates and values beyond U+10FFFF are not characters, so they are rejected before utf8proc
  // is asked for a category.
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO: return true;
    default: return false;
  }
}

// Only code points that passed Printable reach here, and each of them encodes to 1 to 4 bytes.
void AppendUtf8(std::string& out, char32_t r) {
  utf8proc_uint8_t buf[4];
  auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(r), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

void AppendEscaped(std::string& out, char32_t r, char quote) {
  // Only the quote in use is escaped, so a double quote inside QuoteRune's single quotes stays
  // bare. Both quotes and the backslash are ASCII, so the cast to char keeps them intact.
  if (r == static_cast<char32_t>(quote) || r == U'\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (Printable(r)) {
    AppendUtf8(out, r);
    return;
  }
  char buf[16];
  switch (r) {
    case U'\a': out += "\\a"; return;
    case U'\b': out += "\\b"; return;
    case U'\f': out += "\\f"; return;
    case U'\n': out += "\\n"; return;
    case U'\r': out += "\\r"; return;
    case U'\t': out += "\\t"; return;
    case U'\v': out += "\\v"; return;
    default: break;
  }
  if (r < 0x20 || r == 0x7F) {
    std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(r));
  } else if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) {
    std::snprintf(buf, sizeof buf, "\\ufffd");
  } else if (r < 0x10000) {
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(r));
  } else {
    std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(r));
  }
  out += buf;
}

}  // namespace

std::string QuoteString(std::string_view text) {
  std::string out = "\"";
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  auto left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t r = 0;
    auto n = utf8proc_iterate(p, left, &r);
    // utf8proc_iterate answers a non-positive value for an invalid or cut-off sequence. That
    // single byte is then shown as \xNN, and decoding resumes at the next byte.
    if (n <= 0) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(*p));
      out += buf;
      n = 1;
    } else {
      AppendEscaped(out, static_cast<char32_t>(r), '"');
    }
    p += n;
    left -= n;
  }
  out += '"';
  return out;
}

std::string QuoteRune(char32_t rune) {
  std::string out = "'";
  AppendEscaped(out, rune, '\'');
  out += '\'';
  return out;
}

}  // namespace quillon
