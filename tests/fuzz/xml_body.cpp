// PROPFIND, PROPPATCH and LOCK request bodies through the expat layer and its
// caps: every body gives a request or an error, and what a parse returns
// keeps the caps (the lock owner XML stays within kMaxLockOwner).

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "webdav/xml_request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillon::webdav;
  if (size > kMaxXmlBody) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  if (auto pf = ParsePropfind(body); pf && pf->kind != PropfindRequest::kProp && !pf->props.empty()) std::abort();
  (void)ParseProppatch(body);
  if (auto lock = ParseLockInfo(body); lock && lock->owner_xml.size() > kMaxLockOwner) std::abort();
  return 0;
}
