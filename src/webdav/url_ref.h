#pragma once

// Reading the URL references clients send as request targets and in the
// Destination header. Clients put characters in paths that URLs do not allow
// raw (KDE sends "[" and "]", others spaces, braces or non-ASCII bytes); like
// the servers they are used to, these are taken literally rather than refused.
// Control characters are never taken: they cannot be part of a request line.

#include <optional>
#include <string>
#include <string_view>

namespace quillon::webdav {

struct URLRef {
  // The percent-decoded path.
  std::string path;
  bool has_authority = false;
  // The authority's host and port as written, when it has one.
  std::string host_and_port;
};

// Parses an absolute URL or a bare path with optional query. With
// `request_target`, text beginning with "/" is a path even when it begins
// with "//". nullopt when it is not a URL reference even after escaping the
// characters that are taken literally.
std::optional<URLRef> ParseURLRef(std::string_view ref, bool request_target);

}  // namespace quillon::webdav
