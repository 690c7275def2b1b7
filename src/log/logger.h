#pragma once

// The structured logger: levels, typed fields, derived loggers with fixed
// fields, console and JSON layouts, sampling, several outputs.

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "log/encoder.h"
#include "log/field.h"
#include "log/level.h"
#include "log/sampler.h"
#include "log/sink.h"

namespace quillon::log {

struct LoggerOptions {
  // Entries below this level are dropped.
  Level level = Level::kInfo;
  // "console" or "json".
  std::string encoding = "json";
  // Capital level names in terminal colours.
  bool color_levels = false;
  // See OpenSink for the forms; an empty list writes nowhere.
  std::vector<std::string> outputs = {"stderr"};
  bool sampling = true;
  Sampler::Options sampler;
  // The time source of entries and sampling; the system clock when empty.
  std::function<std::chrono::system_clock::time_point()> clock;
};

class Logger {
 public:
  // Writes every entry to each of `sinks` in order, whole, under one lock.
  // Failures to write are reported on `error_output`.
  Logger(const LoggerOptions& options, EncoderOptions encoder, std::vector<std::shared_ptr<Sink>> sinks,
         std::shared_ptr<Sink> error_output);

  // Check before building costly fields for a level that may be off.
  bool Enabled(Level level) const;

  void Debug(std::string_view msg, std::initializer_list<Field> fields = {}) const;
  void Info(std::string_view msg, std::initializer_list<Field> fields = {}) const;
  void Warn(std::string_view msg, std::initializer_list<Field> fields = {}) const;
  // Error entries carry the stack trace of the caller.
  void Error(std::string_view msg, std::initializer_list<Field> fields = {}) const;
  void Log(Level level, std::string_view msg, std::span<const Field> fields) const;

  // A logger that adds `fields` to every entry, sharing outputs and sampling.
  std::shared_ptr<Logger> With(std::initializer_list<Field> fields) const;
  std::shared_ptr<Logger> With(std::vector<Field> fields) const;

  // Flushes the outputs.
  Status Sync() const;

 private:
  struct Core;
  Logger(std::shared_ptr<Core> core, std::vector<Field> context);
  void Write(Level level, std::string_view msg, std::span<const Field> fields) const;

  std::shared_ptr<Core> core_;
  std::vector<Field> context_;
};

// Builds a logger: chooses the encoder ("no encoder name specified", "no
// encoder registered for name %q") and opens the outputs (see OpenSinks).
Result<std::shared_ptr<Logger>> NewLogger(const LoggerOptions& options);

// The process-wide logger; until SetGlobal, a console logger on standard error.
std::shared_ptr<Logger> Global();
void SetGlobal(std::shared_ptr<Logger> logger);

}  // namespace quillon::log
