#include "log/sampler.h"

namespace quillon::log {

namespace {

std::uint32_t Fnv32a(std::string_view s) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : s) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

}  // namespace

Sampler::Sampler(Options options)
    : options_(options), counters_(std::make_unique<Counter[]>(kSlotsPerLevel * kLevelCount)) {}

bool Sampler::Allow(Level level, std::string_view message, std::chrono::system_clock::time_point now) {
  std::size_t slot = static_cast<std::size_t>(level) * kSlotsPerLevel + Fnv32a(message) % kSlotsPerLevel;
  Counter& c = counters_[slot];
  std::int64_t tn = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();

  std::uint64_t n;
  std::int64_t reset_at = c.reset_at.load(std::memory_order_acquire);
  if (reset_at > tn) {
    n = c.count.fetch_add(1, std::memory_order_acq_rel) + 1;
  } else {
    // A new window starts with this entry. If another thread opened it first,
    // it has reset the count too, so this entry is simply counted in it.
    c.count.store(1, std::memory_order_release);
    if (c.reset_at.compare_exchange_strong(reset_at, tn + options_.tick.count(), std::memory_order_acq_rel)) {
      n = 1;
    } else {
      n = c.count.fetch_add(1, std::memory_order_acq_rel) + 1;
    }
  }
  if (n <= options_.first) return true;
  return options_.thereafter > 0 && (n - options_.first) % options_.thereafter == 0;
}

}  // namespace quillon::log
