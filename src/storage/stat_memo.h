#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <string>

namespace quillon::storage {

// The outcome of this thread's latest Dir call when that was a successful
// Stat. A deferrable open of the same path right after it (PROPFIND asks Stat
// of a member, then opens it) takes that result instead of asking the kernel
// again: the open then behaves as if it had happened at the moment of the
// Stat, which is indistinguishable from a change that came just after it. Any
// other Dir call on the thread, and time, make it void.
class StatMemo {
 public:
  void remember(const std::string& path, const struct stat& st) {
    path_.assign(path);
    st_ = st;
    at_ = coarseNow();
    valid_ = true;
  }
  void forget() { valid_ = false; }
  // The remembered result for `path`, used at most once.
  bool take(const std::string& path, struct stat& st) {
    if (!valid_ || path_ != path || coarseNow() - at_ > kMaxAge) return false;
    valid_ = false;
    st = st_;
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
  std::int64_t at_ = 0;
  bool valid_ = false;
};

// This thread's memo.
inline StatMemo& lastStat() {
  thread_local StatMemo memo;
  return memo;
}

}  // namespace quillon::storage
