/*
 * Implements the logger around a Core that holds the level, encoder settings, clock, optional
 * sampler, outputs and the lock that serialises writing. Loggers made by With share that Core and
 * differ only in their fixed context fields. Each level method checks Enabled; Write then samples,
 * encodes the line outside the lock and hands it to every sink under the lock. The process-wide
 * logger sits in an atomic slot.
 */
#include "log/logger.h"

#include <atomic>
#include <mutex>

#include "log/stacktrace.h"

namespace quillon::log {

struct Logger::Core {
  Level level;
  EncoderOptions encoder;
  std::function<std::chrono::system_clock::time_point()> clock;
  std::unique_ptr<Sampler> sampler;  // null: every entry is written
  std::mutex mu;                     // serialises writes to the outputs
  std::vector<std::shared_ptr<Sink>> sinks;
  std::shared_ptr<Sink> error_output;

  std::chrono::system_clock::time_point Now() const {
    return clock ? clock() : std::chrono::system_clock::now();
  }
};

Logger::Logger(const LoggerOptions& options, EncoderOptions encoder, std::vector<std::shared_ptr<Sink>> sinks,
               std::shared_ptr<Sink> error_output)
    : core_(std::make_shared<Core>()) {
  core_->level = options.level;
  core_->encoder = encoder;
  core_->clock = options.clock;
  // Without sampling the sampler stays null and Write lets every entry through. Derived loggers
  // share this one sampler through the Core.
  if (options.sampling) core_->sampler = std::make_unique<Sampler>(options.sampler);
  core_->sinks = std::move(sinks);
  core_->error_output = std::move(error_output);
}

Logger::Logger(std::shared_ptr<Core> core, std::vector<Field> context)
    : core_(std::move(core)), context_(std::move(context)) {}

bool Logger::Enabled(Level level) const { return level >= core_->level; }

void Logger::Debug(std::string_view msg, std::initializer_list<Field> fields) const {
  if (Enabled(Level::kDebug)) Write(Level::kDebug, msg, fields);
}

void Logger::Info(std::string_view msg, std::initializer_list<Field> fields) const {
  if (Enabled(Level::kInfo)) Write(Level::kInfo, msg, fields);
}

void Logger::Warn(std::string_view msg, std::initializer_list<Field> fields) const {
  if (Enabled(Level::kWarn)) Write(Level::kWarn, msg, fields);
}

void Logger::Error(std::string_view msg, std::initializer_list<Field> fields) const {
  if (Enabled(Level::kError)) Write(Level::kError, msg, fields);
}

void Logger::Log(Level level, std::string_view msg, std::span<const Field> fields) const {
  if (Enabled(level)) Write(level, msg, fields);
}

void Logger::Write(Level level, std::string_view msg, std::span<const Field> fields) const {
  // With no outputs, Write returns before sampling, so nothing is counted or encoded.
  if (core_->sinks.empty()) return;
  auto now = core_->Now();
  // Sampled-out entries leave before the stack trace and encoding are paid for.
  if (core_->sampler && !core_->sampler->Allow(level, msg, now)) return;

  std::string stack;
  if (level >= Level::kError) stack = CurrentStacktrace();

  std::string line;
  line.reserve(256);
  // Encoding happens before the lock is taken, so the lock covers only the sink writes and each
  // line reaches a sink whole.
  EncodeEntry(core_->encoder, Entry{level, now, msg, context_, fields, stack}, line);

  std::lock_guard lock(core_->mu);
  for (const auto& sink : core_->sinks) {
    // A failing sink is reported and the loop goes on to the rest; with no error output the
    // failure is dropped.
    if (auto st = sink->Write(line); !st && core_->error_output) {
      std::string report;
      AppendTime(std::chrono::system_clock::now(), report);
      report += " write error: " + st.error().message() + "\n";
      (void)core_->error_output->Write(report);
    }
  }
}

std::shared_ptr<Logger> Logger::With(std::initializer_list<Field> fields) const {
  return With(std::vector<Field>(fields));
}

std::shared_ptr<Logger> Logger::With(std::vector<Field> fields) const {
  // The parent's fields are copied and the new ones are appended after them, so the parent is
  // unchanged and its fields come first.
  std::vector<Field> context = context_;
  context.insert(context.end(), std::make_move_iterator(fields.begin()), std::make_move_iterator(fields.end()));
  // This uses new because the constructor is private and make_shared cannot reach it.
  return std::shared_ptr<Logger>(new Logger(core_, std::move(context)));
}

Status Logger::Sync() const {
  std::lock_guard lock(core_->mu);
  Status result;
  for (const auto& sink : core_->sinks) {
    // Every sink is synced, but only the first failure is returned.
    if (auto st = sink->Sync(); !st && result) result = st;
  }
  return result;
}

Result<std::shared_ptr<Logger>> NewLogger(const LoggerOptions& options) {
  auto encoding = EncodingByName(options.encoding);
  if (!encoding) return Fail(encoding.error());
  auto sinks = OpenSinks(options.outputs);
  if (!sinks) return Fail(sinks.error());
  EncoderOptions encoder{*encoding, options.color_levels};
  return std::make_shared<Logger>(options, encoder, std::move(*sinks), StderrSink());
}

namespace {

std::shared_ptr<Logger> DefaultLogger() {
  LoggerOptions options;
  options.encoding = "console";
  options.color_levels = true;
  // The default is built directly rather than through NewLogger, so it cannot fail.
  return std::make_shared<Logger>(options, EncoderOptions{Encoding::kConsole, true},
                                  std::vector<std::shared_ptr<Sink>>{StderrSink()}, StderrSink());
}

std::atomic<std::shared_ptr<Logger>>& GlobalSlot() {
  static std::atomic<std::shared_ptr<Logger>> slot{DefaultLogger()};
  return slot;
}

}  // namespace

std::shared_ptr<Logger> Global() { return GlobalSlot().load(std::memory_order_acquire); }

void SetGlobal(std::shared_ptr<Logger> logger) {
  // A null logger is ignored; with the non-null default, Global never returns null.
  if (logger) GlobalSlot().store(std::move(logger), std::memory_order_release);
}

}  // namespace quillon::log
