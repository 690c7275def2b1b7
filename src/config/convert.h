#pragma once

// Lenient conversions of configuration values to the records' field types.
// Environment variables and flags arrive as text, YAML and JSON as typed
// scalars; each field accepts whichever spelling means the same. Failures carry
// the reason only; the decoder puts the field path in front.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "auth/permissions.h"
#include "common/error.h"
#include "config/value.h"

namespace quillon::config {

// "1", "t", "T", "TRUE", "true", "True" and the matching false spellings; empty
// text is false; numbers are true when not zero.
Result<bool> ToBool(const Value& v);
// Text with base prefixes ("0x", "0o", "0b", a leading "0" for octal); empty
// text is 0; booleans are 1 or 0; floats are truncated.
Result<std::int64_t> ToInt(const Value& v);
// Booleans become "1" or "0", numbers their shortest decimal form.
Result<std::string> ToText(const Value& v);
// A list converts element by element; text is split at every "," (not
// trimmed, empty text gives no entries); another single value is a list of one.
Result<std::vector<std::string>> ToTextList(const Value& v);
// Permission text, or a mapping of the four flags.
Result<auth::Permissions> ToPermissions(const Value& v);

}  // namespace quillon::config
