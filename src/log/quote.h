#pragma once

#include <string>
#include <string_view>

namespace quillon::log {

// `text` in double quotes, with quotes, backslashes and unprintable bytes
// escaped by backslash sequences: the form error messages use to name values.
std::string Quote(std::string_view text);

}  // namespace quillon::log
