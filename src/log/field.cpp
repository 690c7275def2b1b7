/*
 * Builders for typed log fields. Each one sets the key, the type tag and only the union member
 * that tag names, which is the member the encoder later reads.
 */
#include "log/field.h"

namespace quillon::log {

Field String(std::string key, std::string value) {
  Field f;
  f.key = std::move(key);
  f.type = Field::Type::kString;
  f.text = std::move(value);
  return f;
}

Field Int(std::string key, std::int64_t value) {
  Field f;
  f.key = std::move(key);
  f.type = Field::Type::kInt;
  f.i = value;
  return f;
}

Field Uint(std::string key, std::uint64_t value) {
  Field f;
  f.key = std::move(key);
  f.type = Field::Type::kUint;
  f.u = value;
  return f;
}

Field Float(std::string key, double value) {
  Field f;
  f.key = std::move(key);
  f.type = Field::Type::kDouble;
  f.d = value;
  return f;
}

Field Bool(std::string key, bool value) {
  Field f;
  f.key = std::move(key);
  f.type = Field::Type::kBool;
  f.b = value;
  return f;
}

Field Duration(std::string key, std::chrono::nanoseconds value) {
  Field f;
  f.key = std::move(key);
  f.type = Field::Type::kDuration;
  // The value is stored as seconds in a double: 1500 ms becomes 1.5.
  f.d = std::chrono::duration<double>(value).count();
  return f;
}

// This builds on String, so the encoder writes it as an ordinary quoted string.
Field Err(const Error& error) { return String("error", error.message()); }

Field Err(std::string message) { return String("error", std::move(message)); }

}  // namespace quillon::log
