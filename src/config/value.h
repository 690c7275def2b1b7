#pragma once

// The untyped value tree that the configuration file readers produce and the
// layers merge: what a file said, before it is decoded into the records.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillon::config {

struct Value {
  enum class Kind { kNull, kBool, kInt, kFloat, kString, kList, kMap };

  Kind kind = Kind::kNull;
  bool b = false;
  std::int64_t i = 0;
  double f = 0;
  std::string s;
  std::vector<Value> list;
  // Mapping entries in file order. Keys are text except where a YAML file
  // used other scalars (or collections) as keys.
  std::vector<std::pair<Value, Value>> map;

  static Value Bool(bool v);
  static Value Int(std::int64_t v);
  static Value Float(double v);
  static Value String(std::string v);
  static Value List(std::vector<Value> v = {});
  static Value Map();

  bool IsNull() const { return kind == Kind::kNull; }
  bool IsMap() const { return kind == Kind::kMap; }
  bool IsList() const { return kind == Kind::kList; }
  bool IsString() const { return kind == Kind::kString; }

  // The entry under the text key `key`, or nullptr.
  const Value* Find(std::string_view key) const;
  Value* Find(std::string_view key);
  // Sets the text key `key`, replacing an earlier entry of that key.
  void Set(std::string key, Value v);
};

// The name of a value's kind as messages show it ("string", "int", "map").
std::string KindName(const Value& v);

// Unicode lower case of UTF-8 text; invalid bytes are kept.
std::string LowerText(std::string_view text);

// A copy of `v` with every text mapping key lower-cased, at every depth and
// inside lists. Keys that become equal keep the later entry.
Value LowerKeys(const Value& v);

}  // namespace quillon::config
