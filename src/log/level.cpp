/*
 * Maps each level to its plain or terminal-coloured name. Both functions return literals, so the
 * views stay valid for the whole program.
 */
#include "log/level.h"

namespace quillon::log {

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kDebug: return "debug";
    case Level::kInfo: return "info";
    case Level::kWarn: return "warn";
    case Level::kError: return "error";
  }
  // This is reached only by values outside the four enumerators, and such values are shown as
  // errors.
  return "error";
}

std::string_view ColoredLevelName(Level level) {
  switch (level) {
    case Level::kDebug: return "\x1b[35mDEBUG\x1b[0m";
    case Level::kInfo: return "\x1b[34mINFO\x1b[0m";
    case Level::kWarn: return "\x1b[33mWARN\x1b[0m";
    case Level::kError: return "\x1b[31mERROR\x1b[0m";
  }
  return "\x1b[31mERROR\x1b[0m";
}

}  // namespace quillon::log
