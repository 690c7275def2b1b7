#pragma once

// Typed key-value fields of a log entry.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace quillon::log {

struct Field {
  enum class Type : std::uint8_t { kString, kInt, kUint, kDouble, kBool, kDuration };

  std::string key;
  Type type = Type::kString;
  std::string text;  // kString
  union {
    std::int64_t i;         // kInt
    std::uint64_t u;        // kUint
    double d;               // kDouble, and kDuration in seconds
    bool b;                 // kBool
  };

  Field() : i(0) {}
};

Field String(std::string key, std::string value);
Field Int(std::string key, std::int64_t value);
Field Uint(std::string key, std::uint64_t value);
Field Float(std::string key, double value);
Field Bool(std::string key, bool value);
// Written as seconds in floating point.
Field Duration(std::string key, std::chrono::nanoseconds value);
// The error's message under the key "error".
Field Err(const Error& error);
Field Err(std::string message);

}  // namespace quillon::log
