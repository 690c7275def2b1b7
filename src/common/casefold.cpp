#include "common/casefold.h"

#include <sys/stat.h>
#include <utf8proc.h>

#include <cstdlib>

namespace quillon {
namespace {

void appendCodepoint(std::string& out, utf8proc_int32_t cp) {
  utf8proc_uint8_t buf[4];
  utf8proc_ssize_t n = utf8proc_encode_char(cp, buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

// Decodes one code point at `s`; returns its length, or -1 for an invalid byte.
utf8proc_ssize_t decode(std::string_view s, std::size_t pos, utf8proc_int32_t& cp) {
  return utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + pos),
                          static_cast<utf8proc_ssize_t>(s.size() - pos), &cp);
}

bool isAscii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// NFC of a valid UTF-8 run.
void appendNFC(std::string& out, std::string_view run) {
  if (isAscii(run)) {  // ASCII is always in NFC
    out.append(run);
    return;
  }
  // Explicit length rather than NUL termination, so an embedded NUL survives.
  utf8proc_uint8_t* nfc = nullptr;
  utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(run.data()),
                                    static_cast<utf8proc_ssize_t>(run.size()), &nfc,
                                    static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  if (n < 0) {
    out.append(run);
    return;
  }
  out.append(reinterpret_cast<const char*>(nfc), static_cast<std::size_t>(n));
  std::free(nfc);
}

// The simple upper-case mapping of the Unicode data. utf8proc maps "ß" to the
// capital "ẞ", which the data leave unmapped.
utf8proc_int32_t simpleUpper(utf8proc_int32_t cp) { return cp == 0xDF ? cp : utf8proc_toupper(cp); }

}  // namespace

std::string foldPath(std::string_view path) {
  // Invalid bytes split the text into runs; NFC only sees the valid runs.
  std::string out;
  out.reserve(path.size());
  std::string run;
  std::size_t i = 0;
  while (i < path.size()) {
    unsigned char c = static_cast<unsigned char>(path[i]);
    if (c < 0x80) {
      run.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
      ++i;
      continue;
    }
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = decode(path, i, cp);
    if (n <= 0) {
      appendNFC(out, run);
      run.clear();
      out.push_back(path[i]);
      ++i;
      continue;
    }
    appendCodepoint(run, utf8proc_tolower(cp));
    i += static_cast<std::size_t>(n);
  }
  appendNFC(out, run);
  return out;
}

std::optional<std::string> flipCase(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  std::string_view elem = path.substr(start);
  if (elem.empty()) return std::nullopt;

  std::size_t i = start;
  while (i < path.size()) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = decode(path, i, cp);
    if (n <= 0) {
      ++i;
      continue;
    }
    utf8proc_int32_t flipped = cp;
    if (utf8proc_islower(cp)) {
      utf8proc_int32_t up = simpleUpper(cp);
      if (up != cp && utf8proc_tolower(up) == cp) flipped = up;
    } else if (utf8proc_isupper(cp)) {
      utf8proc_int32_t low = utf8proc_tolower(cp);
      if (low != cp && simpleUpper(low) == cp) flipped = low;
    }
    if (flipped != cp) {
      std::string out(path.substr(0, i));
      appendCodepoint(out, flipped);
      out.append(path.substr(i + static_cast<std::size_t>(n)));
      return out;
    }
    i += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

Result<bool> caseInsensitiveFS(const std::string& dir) {
  struct stat a {};
  if (::stat(dir.c_str(), &a) != 0) return true;
  std::optional<std::string> flipped = flipCase(dir);
  if (!flipped) return true;
  struct stat b {};
  if (::stat(flipped->c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace quillon
