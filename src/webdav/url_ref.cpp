/*
 * Parses client URL references with Boost.URL, first as given. If that fails, it parses again with
 * the characters takenLiterally lists percent-escaped in the path part. Control bytes are refused
 * up front. parse turns the Boost view into a URLRef with a decoded path and the authority as
 * written.
 */
#include "webdav/url_ref.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <exception>

namespace quillon::webdav {

namespace {

// Characters that may not appear raw in a URL path but name themselves when a
// client sends them so.
bool takenLiterally(unsigned char c) {
  switch (c) {
    case ' ':
    case '"':
    case '<':
    case '>':
    case '[':
    case ']':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}': return true;
    default: return c >= 0x80;
  }
}

std::string escapeLiterals(std::string_view ref) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(ref.size() + 16);
  for (char ch : ref) {
    auto c = static_cast<unsigned char>(ch);
    if (takenLiterally(c)) {
      out.push_back('%');
      // Each escaped byte becomes "%" and two upper-case hex digits, so a space becomes "%20". "%"
      // itself is left alone, so escapes the client already wrote stay as they are.
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

std::optional<URLRef> parse(std::string_view text, bool request_target) {
  // Origin form keeps a target such as "//a/b" a path. Parsed as a URI reference, "//a" would be
  // read as an authority.
  auto parsed = request_target && text.starts_with('/') ? boost::urls::parse_origin_form(text)
                                                        : boost::urls::parse_uri_reference(text);
  if (!parsed) return std::nullopt;
  URLRef out;
  out.path = parsed->path();
  out.has_authority = parsed->has_authority();
  if (out.has_authority) {
    auto host = parsed->encoded_host_and_port();
    out.host_and_port.assign(host.data(), host.size());
  }
  return out;
}

}  // namespace

std::optional<URLRef> ParseURLRef(std::string_view ref, bool request_target) {
  for (unsigned char c : ref) {
    if (c < 0x20 || c == 0x7F) return std::nullopt;
  }
  try {
    if (auto direct = parse(ref, request_target)) return direct;
    // In an absolute URL the authority is left as written: "[" and "]" there
    // belong to an IPv6 address.
    std::size_t path_start = 0;
    if (!(request_target && ref.starts_with('/'))) {
      // With "://", only the text from the first slash after the authority on is escaped. A URL
      // with no slash there stays refused. Without "://", the whole text is escaped, query
      // included.
      if (auto scheme = ref.find("://"); scheme != std::string_view::npos) {
        path_start = ref.find('/', scheme + 3);
        if (path_start == std::string_view::npos) return std::nullopt;
      }
    }
    std::string escaped(ref.substr(0, path_start));
    escaped += escapeLiterals(ref.substr(path_start));
    return parse(escaped, request_target);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace quillon::webdav
