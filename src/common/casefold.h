#pragma once

// Case folding for storage that ignores letter case: the comparison form of a
// path, and the probe that tells whether a directory's store ignores case.

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace quillon {

// Lower case (Unicode simple mapping, character by character), then NFC, so
// that differently cased or differently composed spellings compare equal.
// Bytes that are not valid UTF-8 are kept as they are.
std::string foldPath(std::string_view path);

// The path with the first flippable letter of its last element changed to the
// other case; nullopt when that element has no such letter. A letter is
// flippable when its other-case form differs and maps back to it ("ß" and "ſ"
// are not). Expects an absolute, cleaned path without a trailing "/".
std::optional<std::string> flipCase(std::string_view path);

// Whether the store holding `dir` ignores letter case: true when the directory
// is the same file as its case-flipped name. Never fails: when it cannot tell
// (the directory is missing, or its name has no letter), the answer is true.
Result<bool> caseInsensitiveFS(const std::string& dir);

}  // namespace quillon
