#pragma once

#include <string>

namespace quillon::log {

// The calling thread's stack, one frame per two lines (function, then module),
// innermost first, leaving out the `skip` innermost frames besides this one.
std::string CurrentStacktrace(int skip);

}  // namespace quillon::log
