#pragma once

#include <cstdint>
#include <string_view>

namespace quillon::log {

// The levels the program logs at, lowest first.
enum class Level : std::int8_t { kDebug = 0, kInfo = 1, kWarn = 2, kError = 3 };

inline constexpr int kLevelCount = 4;

// "debug", "info", "warn", "error".
std::string_view LevelName(Level level);
// The capital name wrapped in its terminal colour ("\x1b[34mINFO\x1b[0m").
std::string_view ColoredLevelName(Level level);

}  // namespace quillon::log
