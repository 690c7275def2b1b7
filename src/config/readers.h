#pragma once

// Readers of the configuration file formats. Each turns the whole text into a
// Value (keys as written) or fails with the reader's own message. They bound
// nesting depth and size, so hostile files fail instead of exhausting memory
// or stack.

#include <string_view>

#include "common/error.h"
#include "config/value.h"

namespace quillon::config {

// Deeper documents are refused; real configurations nest a handful of levels.
inline constexpr int kMaxNesting = 64;

Result<Value> ReadJson(std::string_view text);
Result<Value> ReadToml(std::string_view text);
Result<Value> ReadYaml(std::string_view text);
// KEY=VALUE lines; each key is a whole key path ("Log.Format"), values are text.
Result<Value> ReadDotenv(std::string_view text);

}  // namespace quillon::config
