#pragma once

// Lexical cleaning of local file names, as the configuration, the rules and
// the storage all need it: no file system access, so a name that does not
// exist yet is cleaned the same way.

#include <string>
#include <string_view>

namespace quillon {

// Lexical cleaning of a local path: repeated "/" collapsed, "." removed, ".."
// resolved (kept at the front of a relative path, dropped above "/"), no
// trailing "/"; "" gives ".".
std::string cleanLocalPath(std::string_view path);

}  // namespace quillon
