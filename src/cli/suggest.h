#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillon::cli {

// Names among `candidates` that `typed` was probably meant to be: within two
// edits (ignoring letter case), or starting with it.
std::vector<std::string> Suggestions(std::string_view typed, const std::vector<std::string>& candidates);

}  // namespace quillon::cli
