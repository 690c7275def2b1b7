#pragma once

// Local path helpers of the configuration: absolute paths against the working
// directory, and bounded whole-file reads.

#include <cstddef>
#include <string>
#include <string_view>

#include "common/error.h"

namespace quillon::config {

// `path` joined to the working directory when relative, then cleaned; the
// empty path gives the working directory.
Result<std::string> MakeAbsolute(std::string_view path);

// Configuration-sized files only; anything larger is refused, not read.
inline constexpr std::size_t kMaxConfigFileSize = 4 << 20;

// The whole contents of a regular file; fails with the system's message
// ("open x: No such file or directory", "read x: Is a directory").
Result<std::string> ReadWholeFile(const std::string& path, std::size_t limit = kMaxConfigFileSize);

}  // namespace quillon::config
