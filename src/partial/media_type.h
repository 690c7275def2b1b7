#pragma once

// Media types as they appear in a Content-Type header (RFC 2045): a type token,
// "/", a subtype token and ";"-separated parameters. Failures carry the fixed
// "mime: ..." messages that clients of the partial-update protocol see.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace quillon::partial {

struct MediaType {
  // Lower-cased, surrounding white space removed: "text/plain". A value
  // without "/" is one token ("text").
  std::string type;
  // Parameter names lower-cased; quoted values unquoted.
  std::map<std::string, std::string, std::less<>> params;
};

// Messages: "mime: no media type", "mime: expected slash after first token",
// "mime: expected token after slash", "mime: unexpected content after media
// subtype", "mime: invalid media parameter", "mime: duplicate parameter name".
// A lone trailing ";" is accepted; a repeated parameter with the same value too.
Result<MediaType> ParseMediaType(std::string_view value);

}  // namespace quillon::partial
