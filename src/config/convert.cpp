/*
 * Converts a loosely typed configuration Value into a bool, a 64-bit integer, text, a list of text
 * or a permission set, each function switching on the value's kind. Null converts to the zero
 * value of each target, and empty text usually does too. Kinds with no sensible meaning for the
 * target fail with an "expected type ... got unconvertible type ..." message. Text is parsed with
 * the shared helpers for boolean and integer spellings, and their failure is reported as text that
 * cannot be parsed.
 */
#include "config/convert.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "common/text_values.h"

namespace quillon::config {

namespace {

// Message for a kind the target type cannot take at all, as opposed to text of the right kind that
// fails to parse.
Error Unconvertible(std::string_view type, const Value& v) {
  return Error(ErrorKind::kInvalidArgument,
               "expected type '" + std::string(type) + "', got unconvertible type '" + KindName(v) + "'");
}

Error CannotParse(const std::string& text, std::string_view type) {
  return Error(ErrorKind::kInvalidArgument, "cannot parse '" + text + "' as " + std::string(type));
}

}  // namespace

Result<bool> ToBool(const Value& v) {
  switch (v.kind) {
    case Value::Kind::kNull: return false;
    case Value::Kind::kBool: return v.b;
    case Value::Kind::kInt: return v.i != 0;
    case Value::Kind::kFloat: return v.f != 0;
    case Value::Kind::kString: {
      if (v.s.empty()) return false;
      if (auto b = ParseBoolText(v.s)) return *b;
      return Fail(CannotParse(v.s, "bool"));
    }
    // Lists, mappings and any other kind have no boolean reading.
    default: return Fail(Unconvertible("bool", v));
  }
}

Result<std::int64_t> ToInt(const Value& v) {
  switch (v.kind) {
    case Value::Kind::kNull: return 0;
    case Value::Kind::kBool: return v.b ? 1 : 0;
    case Value::Kind::kInt: return v.i;
    case Value::Kind::kFloat: {
      // 2^63 itself is out of range; every double below it converts.
      if (!std::isfinite(v.f) || v.f >= 9223372036854775808.0 || v.f < -9223372036854775808.0)
        return Fail(ErrorKind::kInvalidArgument, "value out of range for int");
      // The cast truncates toward zero: 3.9 gives 3 and -3.9 gives -3. The check above rejects
      // 2^63 and above, while -2^63 itself passes and converts exactly.
      return static_cast<std::int64_t>(v.f);
    }
    case Value::Kind::kString: {
      if (v.s.empty()) return 0;
      if (auto i = ParseIntText(v.s)) return *i;
      return Fail(CannotParse(v.s, "int"));
    }
    default: return Fail(Unconvertible("int", v));
  }
}

Result<std::string> ToText(const Value& v) {
  switch (v.kind) {
    case Value::Kind::kNull: return std::string();
    case Value::Kind::kBool: return std::string(v.b ? "1" : "0");
    case Value::Kind::kInt: return std::to_string(v.i);
    case Value::Kind::kFloat: {
      // The fixed form of the largest double has 309 digits and that of the smallest subnormal
      // about 326 characters, so any finite value fits in this buffer.
      char buf[512];
      auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v.f, std::chars_format::fixed);
      if (ec != std::errc()) return Fail(ErrorKind::kInvalidArgument, "number cannot be written as text");
      return std::string(buf, ptr);
    }
    case Value::Kind::kString: return v.s;
    default: return Fail(Unconvertible("string", v));
  }
}

Result<std::vector<std::string>> ToTextList(const Value& v) {
  std::vector<std::string> out;
  switch (v.kind) {
    case Value::Kind::kNull: return out;
    case Value::Kind::kList:
      for (const auto& e : v.list) {
        auto s = ToText(e);
        if (!s) return Fail(s.error());
        out.push_back(std::move(*s));
      }
      return out;
    case Value::Kind::kString: {
      if (v.s.empty()) return out;
      // Every comma starts a new entry and nothing is trimmed: "a,,b" gives "a", "" and "b", and
      // "a," ends with an empty entry.
      std::string_view rest = v.s;
      for (;;) {
        const auto comma = rest.find(',');
        out.emplace_back(rest.substr(0, comma));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
      return out;
    }
    case Value::Kind::kMap:
      // An empty mapping counts as an empty list; a mapping with entries fails.
      if (v.map.empty()) return out;
      return Fail(Unconvertible("list of string", v));
    // Booleans and numbers become a one-element list through ToText, and ToText's failure covers
    // any remaining kind.
    default: {
      auto s = ToText(v);
      if (!s) return Fail(s.error());
      out.push_back(std::move(*s));
      return out;
    }
  }
}

Result<auth::Permissions> ToPermissions(const Value& v) {
  auth::Permissions p;
  if (v.IsMap()) {
    // Member pointers let one loop set each of the four flags from its lower-case key. Keys absent
    // from the mapping keep the flag's default-constructed value, and keys other than these four
    // are ignored.
    const std::pair<const char*, bool auth::Permissions::*> flags[] = {
        {"create", &auth::Permissions::Create},
        {"read", &auth::Permissions::Read},
        {"update", &auth::Permissions::Update},
        {"delete", &auth::Permissions::Delete},
    };
    for (const auto& [key, member] : flags) {
      const Value* f = v.Find(key);
      if (f == nullptr) continue;
      auto b = ToBool(*f);
      // The key is wrapped around the reason, so the decoder's message names which flag was wrong.
      if (!b) return Fail(Error::Wrap(key, b.error()));
      p.*member = *b;
    }
    return p;
  }
  // Text goes through the permission type's own parser; other kinds are refused before reaching
  // it.
  if (!v.IsString() && !v.IsNull()) return Fail(Unconvertible("permissions", v));
  if (auto ok = p.UnmarshalText(v.s); !ok) return Fail(ok.error());
  return p;
}

}  // namespace quillon::config
