/*
 * Parses the configuration text of the permission flags and maps each request method to the flag
 * it needs. The text is lower-cased code point by code point with utf8proc, then read either as
 * the word "none" or as letters from c, r, u, d. Allowed covers the request's own path;
 * AllowedDestination covers the target of COPY and MOVE.
 */
#include "auth/permissions.h"

#include <utf8proc.h>

#include "common/quote.h"

namespace quillon::auth {

Status Permissions::UnmarshalText(std::string_view text) {
  // Lower-case first, so that "NONE" and "None" are "none" too.
  std::u32string lower;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  auto left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t r = 0;
    // An undecodable byte becomes U+FFFD and advances one byte, so it reaches the switch and is
    // refused.
    auto n = utf8proc_iterate(p, left, &r);
    if (n <= 0) {
      r = 0xFFFD;  // an invalid byte reads as the replacement character
      n = 1;
    } else {
      r = utf8proc_tolower(r);
    }
    lower.push_back(static_cast<char32_t>(r));
    p += n;
    left -= n;
  }
  // "none" is compared against the whole lowered text, so "NoNe" sets no flags; an empty text
  // skips the loop and also sets none.
  if (lower == U"none") return {};
  for (char32_t c : lower) {
    switch (c) {
      case U'c': Create = true; break;
      case U'r': Read = true; break;
      case U'u': Update = true; break;
      case U'd': Delete = true; break;
      default: return Fail(ErrorKind::kInvalidArgument, "invalid permission: " + QuoteRune(c));
    }
  }
  return {};
}

bool Permissions::Allowed(const RequestTarget& req, const ExistsFn& exists) const {
  const std::string_view m = req.method;
  // COPY needs only Read on its source; writing the copy is judged separately by
  // AllowedDestination.
  if (m == "GET" || m == "HEAD" || m == "POST" || m == "OPTIONS" || m == "PROPFIND" || m == "COPY") return Read;
  if (m == "MOVE") return Read && Delete;
  // An existing target needs Update and a new one needs Create; a caller that cannot tell answers
  // true, so Update is required.
  if (m == "PUT" || m == "PATCH" || m == "LOCK") return exists(req.path) ? Update : Create;
  if (m == "MKCOL") return Create;
  if (m == "DELETE") return Delete;
  if (m == "PROPPATCH") return Update;
  if (m == "UNLOCK") return Create || Update;
  // Any method not listed above is refused.
  return false;
}

bool Permissions::AllowedDestination(const RequestTarget& req, const ExistsFn& exists) const {
  if (req.method != "COPY" && req.method != "MOVE") return false;
  // Overwriting an existing destination needs Update; creating a new one needs Create.
  return exists(req.destination) ? Update : Create;
}

}  // namespace quillon::auth
