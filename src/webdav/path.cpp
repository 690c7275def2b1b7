/*
 * Lexical cleaning and comparison of slash-separated names, done on strings alone. CleanName
 * returns input that IsCleanName accepts unchanged, and otherwise rebuilds the name element by
 * element. JoinName goes through CleanName. IsStrictAncestor, ParentName and BaseName take names
 * that are already clean.
 */
#include "webdav/path.h"

#include <vector>

namespace quillon::webdav {

bool IsCleanName(std::string_view name) {
  if (name.empty() || name[0] != '/') return false;
  if (name.size() == 1) return true;
  if (name.back() == '/') return false;
  std::size_t start = 1;
  // Each pass takes the element from start to the next slash or the end. For "/a/b" it yields "a",
  // then "b", and start ends one past the size.
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view elem = name.substr(start, end - start);
    if (elem.empty() || elem == "." || elem == "..") return false;
    start = end + 1;
  }
  return true;
}

std::string CleanName(std::string_view name) {
  if (IsCleanName(name)) return std::string(name);
  std::string out;
  out.reserve(name.size() + 1);
  // Offsets of the slashes that start each kept element, to undo one on "..".
  std::vector<std::size_t> starts;
  std::size_t i = 0;
  while (i < name.size()) {
    while (i < name.size() && name[i] == '/') ++i;
    std::size_t j = i;
    while (j < name.size() && name[j] != '/') ++j;
    const std::string_view elem = name.substr(i, j - i);
    i = j;
    if (elem.empty() || elem == ".") continue;
    // A ".." cuts back to the slash that began the last kept element, and at the root it is
    // dropped, so "/../x" becomes "/x". For example, "a//b/../c" keeps "/a", then "/a/b", cuts
    // back to "/a", and ends as "/a/c".
    if (elem == "..") {
      if (!starts.empty()) {
        out.resize(starts.back());
        starts.pop_back();
      }
      continue;
    }
    starts.push_back(out.size());
    out.push_back('/');
    out.append(elem);
  }
  // Input with no kept element, such as "" or "/./..", cleans to the root.
  if (out.empty()) out.push_back('/');
  return out;
}

std::string JoinName(std::string_view dir, std::string_view member) {
  std::string joined;
  joined.reserve(dir.size() + member.size() + 1);
  joined.append(dir);
  joined.push_back('/');
  joined.append(member);
  return CleanName(joined);
}

bool IsStrictAncestor(std::string_view ancestor, std::string_view name) {
  if (ancestor == name) return false;
  if (ancestor == "/") return name.size() > 1 && name.front() == '/';
  // The slash check keeps "/ab" from counting as under "/a".
  return name.size() > ancestor.size() && name.starts_with(ancestor) && name[ancestor.size()] == '/';
}

std::string_view ParentName(std::string_view clean) {
  const auto slash = clean.rfind('/');
  // The only slash in "/a" is at 0, so its parent is the root, and so is the root's own parent.
  if (slash == std::string_view::npos || slash == 0) return "/";
  return clean.substr(0, slash);
}

std::string_view BaseName(std::string_view clean) {
  const auto slash = clean.rfind('/');
  if (slash == std::string_view::npos) return clean;
  return clean.substr(slash + 1);
}

}  // namespace quillon::webdav
