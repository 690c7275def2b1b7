#pragma once

#include <string>

namespace quillon::log {

// The calling thread's stack, one frame per two lines (function, then module),
// innermost first, starting at the first frame outside the logger.
std::string CurrentStacktrace();

}  // namespace quillon::log
