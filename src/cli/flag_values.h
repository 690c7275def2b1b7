#pragma once

// Reading flag values given as text.

#include <cstdint>
#include <string>

#include "common/error.h"

namespace quillon::cli {

// An integer with an optional sign and base prefix ("0x", "0o", "0b", or a
// leading "0" for octal); underscores are not accepted.
Result<std::int64_t> ParseIntFlag(const std::string& text);
// "1", "t", "T", "TRUE", "true", "True" and their false counterparts.
Result<bool> ParseBoolFlag(const std::string& text);

}  // namespace quillon::cli
