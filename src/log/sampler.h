#pragma once

// Bounds the volume of repeated entries: per level and message, within a
// one-second window the first 100 pass, then every 100th.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "log/level.h"

namespace quillon::log {

class Sampler {
 public:
  struct Options {
    std::chrono::nanoseconds tick = std::chrono::seconds(1);
    std::uint64_t first = 100;
    std::uint64_t thereafter = 100;
  };

  Sampler() : Sampler(Options{}) {}
  explicit Sampler(Options options);

  // Counts the entry and says whether it is written. Thread-safe.
  bool Allow(Level level, std::string_view message, std::chrono::system_clock::time_point now);

 private:
  // Messages share a counter when their hashes meet in the same slot.
  static constexpr std::size_t kSlotsPerLevel = 4096;

  struct Counter {
    std::atomic<std::int64_t> reset_at{0};
    std::atomic<std::uint64_t> count{0};
  };

  Options options_;
  std::unique_ptr<Counter[]> counters_;
};

}  // namespace quillon::log
