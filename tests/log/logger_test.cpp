/*
 * Checks Logger behaviour end to end through MakeTestLogger, reading back what lands in the
 * MemorySink. It covers level filtering, stacktraces on error entries, loggers derived with extra
 * fields, per-second sampling driven by an injected clock, entries written from several threads,
 * Sync, and replacing the process-wide logger. JSON lines are parsed with nlohmann::json so the
 * checks do not depend on the exact spacing.
 */
#include "log/logger.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

#include "log_test_util.h"

namespace quillon::log {
namespace {

using testing::MakeTestLogger;
using testing::ScopedTimeZone;

// Each case emits one entry of every level and compares the levels that come out with those at or
// above the minimum.
TEST(LoggerTest, DropsEntriesBelowTheMinimumLevel) {
  struct Case {
    Level min;
    std::vector<std::string> want;
  } cases[] = {
      {Level::kDebug, {"debug", "info", "warn", "error"}},
      {Level::kInfo, {"info", "warn", "error"}},
      {Level::kError, {"error"}},
  };
  for (const auto& c : cases) {
    auto t = MakeTestLogger(Encoding::kJson, false, c.min);
    t.logger->Debug("m");
    t.logger->Info("m");
    t.logger->Warn("m");
    t.logger->Error("m");
    std::vector<std::string> got;
    for (const auto& line : t.sink->Lines()) {
      // Only lines that start with '{' are parsed as entries.
      if (line.starts_with("{")) got.push_back(nlohmann::json::parse(line)["level"]);
    }
    EXPECT_EQ(got, c.want) << LevelName(c.min);
    // Enabled(kDebug) is true only when the minimum is kDebug itself.
    EXPECT_EQ(t.logger->Enabled(Level::kDebug), c.min == Level::kDebug);
  }
}

// Only the error entry gets a trace, and only error entries are expected to have one. The warn
// line that follows has none, so it is the last line of the output.
TEST(LoggerTest, ErrorEntriesCarryAStacktrace) {
  ScopedTimeZone tz("UTC0");
  auto console = MakeTestLogger(Encoding::kConsole, false);
  console.logger->Error("failed to start server", {Err(Error("bad cert"))});
  console.logger->Warn("no trace");
  auto lines = console.sink->Lines();
  // More than two lines are needed: the error entry, at least one trace line, and the warn entry.
  ASSERT_GT(lines.size(), 2u);
  EXPECT_EQ(lines[0], "2024-03-05T14:07:09.042Z\terror\tfailed to start server\t{\"error\": \"bad cert\"}");
  // The first trace line must not be a frame inside quillon::log::, so the trace starts at the
  // code that called Error.
  EXPECT_FALSE(lines[1].starts_with("quillon::log::")) << "the trace starts at the caller: " << lines[1];
  // The trace lists function names, each followed by a tab-indented line.
  EXPECT_NE(console.sink->text().find("\ntesting::Test::Run()\n\t"), std::string::npos)
      << "the trace names the functions that led to the entry:\n"
      << console.sink->text();
  EXPECT_EQ(lines.back(), "2024-03-05T14:07:09.042Z\twarn\tno trace");

  // In JSON, the trace goes into a non-empty "stacktrace" member of the same line, so exactly two
  // lines come out.
  auto json = MakeTestLogger(Encoding::kJson, false);
  json.logger->Error("e");
  json.logger->Info("i");
  auto jl = json.sink->Lines();
  ASSERT_EQ(jl.size(), 2u);
  auto entry = nlohmann::json::parse(jl[0]);
  ASSERT_TRUE(entry.contains("stacktrace"));
  EXPECT_FALSE(entry["stacktrace"].get<std::string>().empty());
  EXPECT_FALSE(nlohmann::json::parse(jl[1]).contains("stacktrace"));
}

// With returns a new logger; the parent it came from keeps writing without the added field.
TEST(LoggerTest, DerivedLoggerAddsFixedFields) {
  auto t = MakeTestLogger(Encoding::kJson, false);
  auto derived = t.logger->With({String("remote_address", "10.0.0.1:4000")});
  derived->Info("handle webdav request", {String("method", "GET")});
  t.logger->Info("plain");
  auto lines = t.sink->Lines();
  ASSERT_EQ(lines.size(), 2u);
  // The fixed field comes right after msg and before the fields given to this call.
  EXPECT_NE(lines[0].find("\"msg\":\"handle webdav request\",\"remote_address\":\"10.0.0.1:4000\",\"method\":\"GET\"}"),
            std::string::npos)
      << lines[0];
  // The parent's entry must not contain the field added to the derived logger.
  EXPECT_EQ(lines[1].find("remote_address"), std::string::npos);
}

// Keeps the first 100 entries with the same message and level within one second, then every
// hundredth after that. Of 250 entries, numbers 1 to 100 are written, and 200 is the only one of
// 101 to 250 that is, giving 101 lines.
TEST(LoggerTest, SamplingKeepsFirstHundredThenEveryHundredth) {
  auto now = testing::FixedTime();
  // The clock lambda reads now by reference, so moving now later in the test moves the logger's
  // time too.
  auto t = MakeTestLogger(Encoding::kJson, false, Level::kDebug, true, [&] { return now; });
  for (int i = 1; i <= 250; ++i) t.logger->Debug("handle webdav request", {Int("n", i)});
  auto lines = t.sink->Lines();
  // lines[99] is entry 100, the last of the free hundred, and lines[100] is entry 200.
  ASSERT_EQ(lines.size(), 101u);
  EXPECT_EQ(nlohmann::json::parse(lines[99])["n"], 100);
  EXPECT_EQ(nlohmann::json::parse(lines[100])["n"], 200);

  // Other messages and other levels are counted on their own.
  t.logger->Debug("another message");
  // A different message at debug, and the same message at info, each start their own count, so
  // both are written: 101 + 2 = 103.
  t.logger->Info("handle webdav request");
  EXPECT_EQ(t.sink->Lines().size(), 103u);

  // A new window starts once the second is over.
  now += std::chrono::milliseconds(1001);
  // After 1001 ms, the same message counts from zero again, so all 100 are kept: 103 + 100 = 203.
  for (int i = 0; i < 100; ++i) t.logger->Debug("handle webdav request");
  EXPECT_EQ(t.sink->Lines().size(), 203u);
}

// With sampling off, 250 identical entries give 250 lines.
TEST(LoggerTest, WithoutSamplingEveryEntryIsWritten) {
  auto t = MakeTestLogger(Encoding::kJson, false);
  for (int i = 0; i < 250; ++i) t.logger->Info("same");
  EXPECT_EQ(t.sink->Lines().size(), 250u);
}

// Four threads each write 200 entries with a 300-character payload made of one letter per thread.
TEST(LoggerTest, ConcurrentEntriesNeverInterleave) {
  auto t = MakeTestLogger(Encoding::kJson, false);
  constexpr int kThreads = 4;
  constexpr int kPerThread = 200;
  std::vector<std::thread> threads;
  for (int n = 0; n < kThreads; ++n) {
    threads.emplace_back([&, n] {
      for (int i = 0; i < kPerThread; ++i) {
        t.logger->Info("entry", {Int("thread", n), String("payload", std::string(300, static_cast<char>('a' + n)))});
      }
    });
  }
  for (auto& th : threads) th.join();
  auto lines = t.sink->Lines();
  // The line count must match 800 exactly, so no entry was lost or split across lines.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kPerThread));
  // Each line must parse as JSON and carry only its own thread's letter, so no entry holds pieces
  // of another.
  for (const auto& line : lines) {
    auto entry = nlohmann::json::parse(line);
    char c = static_cast<char>('a' + entry["thread"].get<int>());
    EXPECT_EQ(entry["payload"], std::string(300, c));
  }
}

// A derived logger reaches the same sink as its parent, so one Sync on each gives 2.
TEST(LoggerTest, SyncReachesEveryOutput) {
  auto t = MakeTestLogger(Encoding::kJson, false);
  ASSERT_TRUE(t.logger->Sync());
  // With returns a logger that is used once here and then dropped.
  ASSERT_TRUE(t.logger->With({Bool("x", true)})->Sync());
  EXPECT_EQ(t.sink->syncs(), 2);
}

// Global is set before any test replaces it, and is put back at the end so later tests see the
// original.
TEST(LoggerTest, GlobalLoggerCanBeReplaced) {
  auto before = Global();
  ASSERT_NE(before, nullptr);
  auto t = MakeTestLogger(Encoding::kJson, false);
  SetGlobal(t.logger);
  Global()->Info("through the global logger");
  // Restored before the checks, so the process-wide logger is the original again whatever the
  // checks find.
  SetGlobal(before);
  EXPECT_EQ(t.sink->Lines().size(), 1u);
  EXPECT_EQ(Global(), before);
}

}  // namespace
}  // namespace quillon::log
