#pragma once

// The clean paths of a collection's members, built one after another in one
// buffer: listings, filters and walks form one path per entry, and most
// entries need no cleaning and no allocation.

#include <string>
#include <string_view>

#include "webdav/path.h"

namespace quillon::access {

class memberPaths {
 public:
  // `dir` in any spelling ("a//b/", "/a/b/."); it is cleaned once here.
  explicit memberPaths(std::string_view dir) : buf_(webdav::CleanName(dir)) {
    if (buf_.size() == 1) buf_.clear();  // "/" joins as "" + "/" + name
    base_ = buf_.size();
  }

  // The clean path of member `name` (dir + "/" + name, cleaned lexically, so
  // never ending in "/"); valid until the next call.
  std::string_view of(std::string_view name) {
    if (!plain(name)) {
      other_ = webdav::JoinName(base_ == 0 ? std::string_view("/") : std::string_view(buf_).substr(0, base_), name);
      return other_;
    }
    buf_.resize(base_);
    buf_.push_back('/');
    buf_.append(name);
    return buf_;
  }

 private:
  // A name that joins without cleaning: one element, not "." or "..".
  static bool plain(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
  }

  std::string buf_;
  std::size_t base_ = 0;
  std::string other_;
};

}  // namespace quillon::access
