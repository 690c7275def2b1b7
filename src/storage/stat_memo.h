#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "webdav/filesystem.h"

namespace quillon::storage {

// The outcome of this thread's latest Dir call when that was a successful
// Stat. A deferrable open of the same path right after it (PROPFIND asks Stat
// of a member, then opens it) takes that result instead of asking the kernel
// again: the open then behaves as if it had happened at the moment of the
// Stat, which is indistinguishable from a change that came just after it. Any
// other Dir call on the thread, and time, make it void.
class StatMemo {
 public:
  void remember(const std::string& path, const struct stat& st, webdav::FileStatPtr info, bool noSniff) {
    path_.assign(path);
    st_ = st;
    info_ = std::move(info);
    noSniff_ = noSniff;
    at_ = coarseNow();
    valid_ = true;
  }
  void forget() { valid_ = false; }
  // The remembered result for `path`, used at most once: the stat and the
  // FileStat made from it (for a Dir of the same noSniff setting).
  bool take(const std::string& path, bool noSniff, struct stat& st, webdav::FileStatPtr& info) {
    if (!valid_ || path_ != path || coarseNow() - at_ > kMaxAge) return false;
    valid_ = false;
    st = st_;
    if (noSniff == noSniff_) info = std::move(info_);
    return true;
  }

 private:
  static constexpr std::int64_t kMaxAge = 20'000'000;  // ns

  static std::int64_t coarseNow() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
  }

  std::string path_;
  struct stat st_ {};
  webdav::FileStatPtr info_;
  bool noSniff_ = false;
  std::int64_t at_ = 0;
  bool valid_ = false;
};

// This thread's memo.
inline StatMemo& lastStat() {
  thread_local StatMemo memo;
  return memo;
}

}  // namespace quillon::storage
