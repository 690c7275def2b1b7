#include "handler/request.h"

#include <re2/re2.h>

#include <array>
#include <cstdint>
#include <optional>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <exception>


namespace quillon::handler {

const Error errInvalidDestinationHeader = Error::Sentinel("invalid destination header");
const Error errInvalidURLPrefix = Error::Sentinel("invalid url prefix");
const Error errInvalidDestination = Error::Sentinel("invalid destination");
const Error errInvalidPath = Error::Sentinel("invalid path");

namespace {

// Characters that clients send unescaped although URLs do not allow them;
// they are escaped before a second parse, as lenient URL parsers accept them.
bool needsEscape(unsigned char c) {
  switch (c) {
    case ' ':
    case '"':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}': return true;
    default: return c >= 0x80;
  }
}

std::string escapeLenient(std::string_view ref) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(ref.size() + 16);
  for (char ch : ref) {
    auto c = static_cast<unsigned char>(ch);
    if (needsEscape(c)) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

// The percent-decoded path of a URL reference (absolute URL, or bare path with
// optional query); nullopt when it does not parse. A request target that
// begins with "/" is a path even when it begins with "//".
std::optional<std::string> decodedPath(std::string_view ref, bool requestTarget) {
  for (unsigned char c : ref) {
    if (c < 0x20 || c == 0x7F) return std::nullopt;
  }
  auto parse = [&](std::string_view text) {
    return requestTarget && text.starts_with('/') ? boost::urls::parse_origin_form(text)
                                                  : boost::urls::parse_uri_reference(text);
  };
  try {
    auto parsed = parse(ref);
    if (parsed) return std::string(parsed->path());
    std::string escaped = escapeLenient(ref);
    parsed = parse(escaped);
    if (!parsed) return std::nullopt;
    return std::string(parsed->path());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Result<std::string> stripPrefix(std::string p, std::string_view prefix) {
  if (prefix.empty()) return p;
  if (!std::string_view(p).starts_with(prefix)) return Fail(errInvalidURLPrefix);
  return p.substr(prefix.size());
}

bool validUTF8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values above U+10FFFF.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return false;
  }
  return true;
}

// A reserved Windows device name, in any letter case.
bool reservedName(std::string_view name) {
  static constexpr std::array<std::string_view, 6> kNames = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (auto n : kNames) {
    if (equalsIgnoreAsciiCase(name, n)) return true;
  }
  if (name.size() < 4) return false;
  std::string_view stem = name.substr(0, 3);
  if (!equalsIgnoreAsciiCase(stem, "COM") && !equalsIgnoreAsciiCase(stem, "LPT")) return false;
  std::string_view digit = name.substr(3);
  if (digit.size() == 1) return digit[0] >= '1' && digit[0] <= '9';
  // Superscript one, two and three.
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

// A segment that is exactly a device name. Longer names such as "nul.txt"
// only reach the device on Windows versions that resolve them so; this
// platform has no such resolution, so they pass.
bool reservedSegment(std::string_view segment) {
  while (!segment.empty() && segment.back() == ' ') segment.remove_suffix(1);
  return reservedName(segment);
}

}  // namespace

Result<request> newRequest(const http::Request& r, std::string_view prefix) {
  request req;
  req.method = r.method;

  if (std::string_view dest = r.headers.Get("Destination"); !dest.empty()) {
    auto decoded = decodedPath(dest, false);
    if (!decoded) return Fail(errInvalidDestinationHeader);
    auto stripped = stripPrefix(std::move(*decoded), prefix);
    if (!stripped) return Fail(std::move(stripped.error()));
    req.destination = cleanPath(*stripped);
    if (!localPath(req.destination)) return Fail(errInvalidDestination);
  }

  // A request target that is no URL cannot name a local file either.
  auto decoded = decodedPath(r.target, true);
  if (!decoded) return Fail(errInvalidPath);
  auto stripped = stripPrefix(std::move(*decoded), prefix);
  if (!stripped) return Fail(std::move(stripped.error()));
  req.path = cleanPath(*stripped);
  if (!localPath(req.path)) return Fail(errInvalidPath);
  return req;
}

bool localPath(std::string_view p) {
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  if (p.empty()) return true;
  if (!validUTF8(p)) return false;
  if (p.find_first_of(std::string_view(":\\\0", 3)) != std::string_view::npos) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = p.find('/', start);
    std::string_view segment = p.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (reservedSegment(segment)) return false;
    if (windowsAlias(segment)) return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

bool windowsAlias(std::string_view segment) {
  if (segment.ends_with('.') || segment.ends_with(' ')) return true;
  static const re2::RE2 shortName(R"(^[^.]*~[0-9]+(\.|$))");
  return re2::RE2::PartialMatch(re2::StringPiece(segment.data(), segment.size()), shortName);
}

}  // namespace quillon::handler
