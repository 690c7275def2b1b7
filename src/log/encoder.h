#pragma once

// Turning one log entry into bytes: the console and JSON layouts.

#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"
#include "log/field.h"
#include "log/level.h"

namespace quillon::log {

enum class Encoding { kConsole, kJson };

// "console" or "json"; "no encoder name specified" for an empty name and
// "no encoder registered for name %q" for any other.
Result<Encoding> EncodingByName(std::string_view name);

struct EncoderOptions {
  Encoding encoding = Encoding::kJson;
  // Capital level names in terminal colours instead of lower-case names.
  bool color_levels = false;
};

struct Entry {
  Level level = Level::kInfo;
  std::chrono::system_clock::time_point time;
  std::string_view message;
  // Fixed fields of a derived logger come first, then the entry's own.
  std::span<const Field> context;
  std::span<const Field> fields;
  std::string_view stacktrace;  // empty: none
};

// Appends the entry, with its final line feed, to `out`.
void EncodeEntry(const EncoderOptions& options, const Entry& entry, std::string& out);

// "2006-01-02T15:04:05.000-0700" in the local zone; "Z" for a zero offset.
void AppendTime(std::chrono::system_clock::time_point time, std::string& out);
// A JSON string literal: quotes, escapes, invalid UTF-8 replaced by U+FFFD.
void AppendJsonString(std::string_view text, std::string& out);

}  // namespace quillon::log
