#include "config/convert.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace quillon::config {

namespace {

Error Unconvertible(std::string_view type, const Value& v) {
  return Error(ErrorKind::kInvalidArgument,
               "expected type '" + std::string(type) + "', got unconvertible type '" + KindName(v) + "'");
}

Error CannotParse(const std::string& text, std::string_view type) {
  return Error(ErrorKind::kInvalidArgument, "cannot parse '" + text + "' as " + std::string(type));
}

std::optional<std::int64_t> ParseInt(std::string_view t) {
  bool neg = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    neg = t.front() == '-';
    t.remove_prefix(1);
  }
  int base = 10;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) base = 16, t.remove_prefix(2);
  else if (t.size() > 2 && t[0] == '0' && (t[1] == 'o' || t[1] == 'O')) base = 8, t.remove_prefix(2);
  else if (t.size() > 2 && t[0] == '0' && (t[1] == 'b' || t[1] == 'B')) base = 2, t.remove_prefix(2);
  else if (t.size() > 1 && t[0] == '0') base = 8, t.remove_prefix(1);
  if (t.empty() || t.front() == '+' || t.front() == '-') return std::nullopt;
  std::uint64_t u = 0;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), u, base);
  if (ec != std::errc() || ptr != t.data() + t.size()) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (neg) {
    if (u > kMax + 1) return std::nullopt;
    return static_cast<std::int64_t>(0 - u);
  }
  if (u > kMax) return std::nullopt;
  return static_cast<std::int64_t>(u);
}

}  // namespace

Result<bool> ToBool(const Value& v) {
  switch (v.kind) {
    case Value::Kind::kNull: return false;
    case Value::Kind::kBool: return v.b;
    case Value::Kind::kInt: return v.i != 0;
    case Value::Kind::kFloat: return v.f != 0;
    case Value::Kind::kString: {
      const std::string& s = v.s;
      if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
      if (s.empty() || s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
      return Fail(CannotParse(s, "bool"));
    }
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
      return static_cast<std::int64_t>(v.f);
    }
    case Value::Kind::kString: {
      if (v.s.empty()) return 0;
      if (auto i = ParseInt(v.s)) return *i;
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
      if (v.map.empty()) return out;
      return Fail(Unconvertible("list of string", v));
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
      if (!b) return Fail(Error::Wrap(key, b.error()));
      p.*member = *b;
    }
    return p;
  }
  if (!v.IsString() && !v.IsNull()) return Fail(Unconvertible("permissions", v));
  if (auto ok = p.UnmarshalText(v.s); !ok) return Fail(ok.error());
  return p;
}

}  // namespace quillon::config
