#pragma once

// Text forms of integers and booleans, read the same way wherever a setting
// arrives as text (command-line flags, environment variables, files).

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

namespace quillon {

enum class IntTextError { kSyntax, kRange };

// A signed 64-bit integer with an optional sign and a base prefix: "0x"
// hexadecimal, "0o" or a leading "0" octal, "0b" binary, else decimal.
std::expected<std::int64_t, IntTextError> ParseIntText(std::string_view text);

// "1", "t", "T", "TRUE", "true", "True" and their false counterparts "0", "f",
// "F", "FALSE", "false", "False"; anything else is nullopt.
std::optional<bool> ParseBoolText(std::string_view text);

}  // namespace quillon
