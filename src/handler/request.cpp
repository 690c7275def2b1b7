#include "handler/request.h"

#include <re2/re2.h>

#include <array>
#include <cstdint>
#include <optional>

#include "common/utf8.h"
#include "webdav/url_ref.h"


namespace quillon::handler {

const Error errInvalidDestinationHeader = Error::Sentinel("invalid destination header");
const Error errInvalidURLPrefix = Error::Sentinel("invalid url prefix");
const Error errInvalidDestination = Error::Sentinel("invalid destination");
const Error errInvalidPath = Error::Sentinel("invalid path");

namespace {

// The percent-decoded path of a URL reference; nullopt when it does not parse.
std::optional<std::string> decodedPath(std::string_view ref, bool requestTarget) {
  auto parsed = webdav::ParseURLRef(ref, requestTarget);
  if (!parsed) return std::nullopt;
  return std::move(parsed->path);
}

Result<std::string> stripPrefix(std::string p, std::string_view prefix) {
  if (prefix.empty()) return p;
  if (!std::string_view(p).starts_with(prefix)) return Fail(errInvalidURLPrefix);
  return p.substr(prefix.size());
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
  if (!IsValidUtf8(p)) return false;
  // ":" and device names such as "CON" are ordinary names on this platform;
  // only what can never be part of a name here, or could climb out of the
  // directory through another platform's separator, is refused.
  if (p.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = p.find('/', start);
    std::string_view segment = p.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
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
