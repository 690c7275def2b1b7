/*
 * Shared helpers for the logger tests. MemorySink keeps everything written to it in one string
 * under a mutex, and counts Sync calls. FixedTime returns one constant instant, so time stamps in
 * expected output never change. ScopedTimeZone sets TZ for a scope and puts it back afterwards.
 * MakeTestLogger ties these together: it builds a Logger whose only output is a fresh MemorySink,
 * with the level, sampling and clock the caller asks for.
 */
#pragma once

// Shared fixtures of the logger tests: an in-memory output, a fixed clock and
// a scoped time zone.

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "log/logger.h"
#include "log/sink.h"

namespace quillon::log::testing {

// An output that keeps all written text in memory, so tests can read back exactly what the logger
// produced.
class MemorySink : public Sink {
 public:
  // Appending under the mutex means writes from several threads are added one after another rather
  // than mixed inside the string.
  Status Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    text_ += data;
    return {};
  }
  // Only counts the calls; SyncReachesEveryOutput expects one per Logger::Sync.
  Status Sync() override {
    ++syncs_;
    return {};
  }
  void Close() override {}

  std::string text() const {
    std::lock_guard lock(mu_);
    return text_;
  }
  // Splits on '\n' and keeps only complete lines, so "a\nb" gives just ["a"] and "a\n\nb\n" gives
  // ["a", "", "b"].
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::string all = text();
    std::size_t start = 0;
    // start moves just past each newline found, so the next search begins on the following line.
    for (std::size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1) {
      lines.push_back(all.substr(start, nl - start));
    }
    return lines;
  }
  int syncs() const { return syncs_; }

 private:
  mutable std::mutex mu_;
  std::string text_;
  int syncs_ = 0;
};

// 2024-03-05 14:07:09.042 UTC.
inline std::chrono::system_clock::time_point FixedTime() {
  using namespace std::chrono;
  return sys_days{year{2024} / 3 / 5} + hours{14} + minutes{7} + seconds{9} + milliseconds{42};
}

// Sets TZ for the lifetime of the object.
class ScopedTimeZone {
 public:
  // The old value is copied into a string before setenv, because setenv may invalidate the pointer
  // getenv returned. tzset makes the C library's local-time conversions pick up the new zone.
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  // If TZ was unset before, it is removed again rather than left set to some value, then tzset
  // reloads the zone.
  ~ScopedTimeZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

// Holds the sink together with the logger, so a test can read back what the logger wrote.
struct TestLogger {
  std::shared_ptr<MemorySink> sink = std::make_shared<MemorySink>();
  std::shared_ptr<Logger> logger;
};

// A logger writing to memory at a fixed time, sampling off unless asked for.
inline TestLogger MakeTestLogger(Encoding encoding, bool colors, Level level = Level::kDebug, bool sampling = false,
                                 std::function<std::chrono::system_clock::time_point()> clock = FixedTime) {
  // Each call makes its own MemorySink, so separate test loggers never see each other's output.
  TestLogger t;
  LoggerOptions options;
  options.level = level;
  options.sampling = sampling;
  options.clock = std::move(clock);
  // The same sink is passed both inside the output list and as a separate argument.
  t.logger = std::make_shared<Logger>(options, EncoderOptions{encoding, colors},
                                      std::vector<std::shared_ptr<Sink>>{t.sink}, t.sink);
  return t;
}

}  // namespace quillon::log::testing
