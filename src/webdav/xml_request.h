#pragma once

// Request bodies of PROPFIND, PROPPATCH and LOCK, parsed namespace-aware with
// expat. Bodies are read whole up to kMaxXmlBody; document type declarations
// (and with them every entity definition) are refused.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "http/handler.h"

namespace quillon::webdav {

inline constexpr std::size_t kMaxXmlBody = 1 << 20;
// Every lock keeps its owner XML for its lifetime; keep that small.
inline constexpr std::size_t kMaxLockOwner = 64 << 10;

struct XmlName {
  std::string space;  // namespace URI, "" for none
  std::string local;
  bool operator==(const XmlName&) const = default;
};

struct PropfindRequest {
  enum Kind { kAllprop, kPropname, kProp } kind = kAllprop;
  std::vector<XmlName> props;  // kProp: the names asked for
};

struct LockInfo {
  bool exclusive = false;
  bool shared = false;
  bool write = false;
  std::string owner_xml;  // the owner element's content, verbatim
};

// The whole body; kInvalidArgument ("request body too large") past `limit`,
// or the body's own read error.
Result<std::string> ReadBody(http::Request& r, std::size_t limit = kMaxXmlBody);

// Errors are kInvalidArgument with a short description.
Result<PropfindRequest> ParsePropfind(std::string_view body);  // empty body: allprop
Result<std::vector<XmlName>> ParseProppatch(std::string_view body);
Result<LockInfo> ParseLockInfo(std::string_view body);

}  // namespace quillon::webdav
