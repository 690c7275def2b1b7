/*
 * Builds and queries the untyped Value tree. Named constructors set the kind and one payload. Find
 * and Set treat a map as an ordered list of key/value pairs searched linearly. LowerText and
 * LowerKeys fold text to Unicode lower case with utf8proc.
 */
#include "config/value.h"

#include <utf8proc.h>

#include <unordered_map>

namespace quillon::config {

Value Value::Bool(bool v) {
  Value out;
  out.kind = Kind::kBool;
  out.b = v;
  return out;
}

Value Value::Int(std::int64_t v) {
  Value out;
  out.kind = Kind::kInt;
  out.i = v;
  return out;
}

Value Value::Float(double v) {
  Value out;
  out.kind = Kind::kFloat;
  out.f = v;
  return out;
}

Value Value::String(std::string v) {
  Value out;
  out.kind = Kind::kString;
  out.s = std::move(v);
  return out;
}

Value Value::List(std::vector<Value> v) {
  Value out;
  out.kind = Kind::kList;
  out.list = std::move(v);
  return out;
}

Value Value::Map() {
  Value out;
  out.kind = Kind::kMap;
  return out;
}

const Value* Value::Find(std::string_view key) const {
  // Only text keys match, and the first matching entry wins; any non-map value gives nullptr.
  if (kind != Kind::kMap) return nullptr;
  for (const auto& [k, v] : map) {
    if (k.kind == Kind::kString && k.s == key) return &v;
  }
  return nullptr;
}

Value* Value::Find(std::string_view key) {
  // Reuses the const lookup; the cast only restores the constness this non-const object already
  // has.
  return const_cast<Value*>(static_cast<const Value*>(this)->Find(key));
}

void Value::Set(std::string key, Value v) {
  // Replacing keeps the entry's position; a new key goes to the end.
  if (Value* existing = Find(key)) {
    *existing = std::move(v);
    return;
  }
  map.emplace_back(String(std::move(key)), std::move(v));
}

std::string KindName(const Value& v) {
  switch (v.kind) {
    case Value::Kind::kNull: return "null";
    case Value::Kind::kBool: return "bool";
    case Value::Kind::kInt: return "int";
    case Value::Kind::kFloat: return "float";
    case Value::Kind::kString: return "string";
    case Value::Kind::kList: return "list";
    case Value::Kind::kMap: return "map";
  }
  return "unknown";
}

std::string LowerText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  auto left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t r = 0;
    // utf8proc_iterate returns the byte length of one code point, or a value of zero or less for
    // invalid UTF-8. In that case the single byte is copied and scanning resumes at the next one.
    auto n = utf8proc_iterate(p, left, &r);
    if (n <= 0) {
      out += static_cast<char>(*p);
      n = 1;
    } else {
      utf8proc_uint8_t buf[4];
      // The lowered code point may encode to a different number of bytes, so the output length can
      // differ from the input.
      auto m = utf8proc_encode_char(utf8proc_tolower(r), buf);
      out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(m));
    }
    p += n;
    left -= n;
  }
  return out;
}

Value LowerKeys(const Value& v) {
  switch (v.kind) {
    case Value::Kind::kList: {
      Value out = Value::List();
      out.list.reserve(v.list.size());
      for (const auto& e : v.list) out.list.push_back(LowerKeys(e));
      return out;
    }
    case Value::Kind::kMap: {
      Value out = Value::Map();
      out.map.reserve(v.map.size());
      // Index of each lowered key, so that huge mappings stay linear.
      std::unordered_map<std::string, std::size_t> seen;
      for (const auto& [k, e] : v.map) {
        if (k.kind != Value::Kind::kString) {
          // Non-text keys are copied unchanged and are never merged.
          out.map.emplace_back(k, LowerKeys(e));
          continue;
        }
        std::string lower = LowerText(k.s);
        // A repeated key keeps the position of its first spelling but takes the later value:
        // {"Port": 1, "port": 2} becomes {"port": 2} in the first slot.
        auto [it, inserted] = seen.try_emplace(lower, out.map.size());
        if (inserted) {
          out.map.emplace_back(Value::String(std::move(lower)), LowerKeys(e));
        } else {
          out.map[it->second].second = LowerKeys(e);
        }
      }
      return out;
    }
    default: return v;
  }
}

}  // namespace quillon::config
