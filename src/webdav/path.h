#pragma once

// Lexical slash-path helpers shared by the engine and the lock store. They never
// touch the file system.

#include <string>
#include <string_view>

namespace quillon::webdav {

// "/" + name, cleaned lexically: repeated slashes collapsed, "." removed, ".."
// resolved (never above "/"), no trailing slash except for "/" itself.
std::string CleanName(std::string_view name);

// Whether `name` is already what CleanName would make of it: rooted, no empty,
// "." or ".." element, no trailing slash. The usual request name is.
bool IsCleanName(std::string_view name);

// CleanName(dir + "/" + member).
std::string JoinName(std::string_view dir, std::string_view member);

// Whether `ancestor` (a clean name) is a strict ancestor of `name` (a clean name).
// "/" is the ancestor of every other name.
bool IsStrictAncestor(std::string_view ancestor, std::string_view name);

// The clean parent of a clean name; "/" for "/".
std::string_view ParentName(std::string_view clean);

// The last element of a clean name; "" for "/".
std::string_view BaseName(std::string_view clean);

}  // namespace quillon::webdav
