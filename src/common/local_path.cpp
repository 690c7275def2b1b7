/*
 * Cleans a path purely as text, one slash-separated element at a time, building the result in a
 * single string.
 */
#include "common/local_path.h"

namespace quillon {

std::string cleanLocalPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::string out;
  out.reserve(path.size());
  if (rooted) out.push_back('/');
  // How much of `out` a ".." may not take back: the root, or leading ".." runs.
  std::size_t floor = out.size();
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view elem = path.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // Trace for "a/b/../c": at "..", out is "a/b". w walks back to the slash at index 1, and
      // resize leaves "a". Then "c" gives "a/c".
      if (out.size() > floor) {
        std::size_t w = out.size() - 1;
        while (w > floor && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out.append("..");
        floor = out.size();
      }
      continue;
    }
    // No separator goes before the first element, nor after the root "/".
    if (out.size() != (rooted ? 1u : 0u)) out.push_back('/');
    out.append(elem);
  }
  if (out.empty()) return ".";
  return out;
}

}  // namespace quillon
