/*
 * Turns JSON, TOML, YAML and dotenv text into one Value tree. Each public reader parses with its
 * library and then walks the parsed nodes with a recursive converter. Every converter keeps a
 * running count of the values it produces and refuses past kMaxValues. It also refuses nesting
 * deeper than kMaxNesting, so expanded aliases or deep documents fail with TooMany or TooDeep
 * instead of exhausting memory or stack. JSON and YAML roots must be mappings, and a TOML parse
 * always yields a table. Dotenv lines are collected flat first, then their dotted keys are split
 * into nested maps.
 */
#include "config/readers.h"

#include <yaml-cpp/yaml.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <toml++/toml.h>

#include "common/trim.h"

namespace quillon::config {

namespace {

// Aliases can make a small YAML file expand exponentially, and a few MiB of
// JSON hold millions of tiny values; no configuration comes close to this.
constexpr std::size_t kMaxValues = 100'000;

Error TooMany() { return Error("document holds more than " + std::to_string(kMaxValues) + " values"); }

Error TooDeep() { return Error("document nests deeper than " + std::to_string(kMaxNesting) + " levels"); }

// Used on the converted root, so a JSON or YAML document whose top level is a list or a scalar
// fails here; a JSON array, for example, gives "... not a list".
Status RequireMap(const Value& v) {
  if (v.IsMap()) return {};
  return Fail("the document must be a mapping of keys, not a " + KindName(v));
}

// --- JSON ---

// The JSON parser itself does not recurse, but everything after it does.
bool JsonTooDeep(std::string_view text) {
  // Counts brackets outside string literals as a cheap scan before parsing. Each opening bracket
  // adds one level, so "[[1]]" reaches 2, while a bracket inside a quoted string is skipped.
  // Unbalanced or malformed text is left for the parser to report.
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      // A backslash escapes exactly one following character, so an escaped quote inside a string
      // does not end it.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') {
      if (++depth > kMaxNesting) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

Result<Value> FromJson(const nlohmann::json& j, std::size_t& count) {
  // Every node, container or leaf, adds one before it is converted, so an array of three numbers
  // costs four.
  if (++count > kMaxValues) return Fail(TooMany());
  switch (j.type()) {
    case nlohmann::json::value_t::boolean: return Value::Bool(j.get<bool>());
    case nlohmann::json::value_t::number_integer: return Value::Int(j.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: {
      const auto u = j.get<std::uint64_t>();
      // Unsigned values beyond the int64 range become floats and may lose precision:
      // 18446744073709551615 becomes about 1.8446744073709552e19.
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return Value::Int(static_cast<std::int64_t>(u));
      return Value::Float(static_cast<double>(u));
    }
    case nlohmann::json::value_t::number_float: return Value::Float(j.get<double>());
    case nlohmann::json::value_t::string: return Value::String(j.get<std::string>());
    case nlohmann::json::value_t::array: {
      Value out = Value::List();
      out.list.reserve(j.size());
      for (const auto& e : j) {
        auto v = FromJson(e, count);
        if (!v) return v;
        out.list.push_back(std::move(*v));
      }
      return out;
    }
    case nlohmann::json::value_t::object: {
      Value out = Value::Map();
      out.map.reserve(j.size());
      // nlohmann::json keeps object members ordered by key, so entries arrive sorted rather than
      // as written.
      for (auto it = j.begin(); it != j.end(); ++it) {
        auto v = FromJson(it.value(), count);
        if (!v) return v;
        out.map.emplace_back(Value::String(it.key()), std::move(*v));
      }
      return out;
    }
    // JSON null and any other type become a null Value.
    default: return Value{};
  }
}

// --- TOML ---

Result<Value> FromToml(const toml::node& n, int depth, std::size_t& count) {
  // Depth is checked before counting, with the root table at 0. Each table or array level passes
  // depth + 1, so nesting past kMaxNesting fails.
  if (depth > kMaxNesting) return Fail(TooDeep());
  if (++count > kMaxValues) return Fail(TooMany());
  if (const auto* t = n.as_table()) {
    Value out = Value::Map();
    for (const auto& [k, v] : *t) {
      auto e = FromToml(v, depth + 1, count);
      if (!e) return e;
      out.map.emplace_back(Value::String(std::string(k.str())), std::move(*e));
    }
    return out;
  }
  if (const auto* a = n.as_array()) {
    Value out = Value::List();
    for (const auto& v : *a) {
      auto e = FromToml(v, depth + 1, count);
      if (!e) return e;
      out.list.push_back(std::move(*e));
    }
    return out;
  }
  if (const auto* s = n.as_string()) return Value::String(s->get());
  if (const auto* i = n.as_integer()) return Value::Int(i->get());
  if (const auto* f = n.as_floating_point()) return Value::Float(f->get());
  if (const auto* b = n.as_boolean()) return Value::Bool(b->get());
  // Dates and times carry no meaning here; keep their text.
  std::ostringstream os;
  // The remaining nodes are dates, times or date-times; visit streams the node's typed value,
  // giving its TOML text form.
  n.visit([&](const auto& v) { os << v; });
  return Value::String(os.str());
}

// --- YAML ---

bool IsYamlNull(const std::string& s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }

std::optional<bool> YamlBool(const std::string& s) {
  // Only these spellings count, so "yes" or "on" stay text.
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  return std::nullopt;
}

// Accepts an optional sign, then decimal digits or a 0x or 0o prefix. The magnitude is parsed
// unsigned and range-checked by hand, so that the most negative int64 still fits.
std::optional<std::int64_t> YamlInt(const std::string& s) {
  std::string_view t = s;
  bool neg = false;
  if (!t.empty() && (t.front() == '-' || t.front() == '+')) {
    neg = t.front() == '-';
    t.remove_prefix(1);
  }
  int base = 10;
  if (t.starts_with("0x")) base = 16, t.remove_prefix(2);
  else if (t.starts_with("0o")) base = 8, t.remove_prefix(2);
  if (t.empty()) return std::nullopt;
  std::uint64_t u = 0;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), u, base);
  // Trailing characters or out-of-range digits reject the whole text. Then "12ab" stays a string,
  // and a 20-digit number falls through to the float test.
  if (ec != std::errc() || ptr != t.data() + t.size()) return std::nullopt;
  if (neg) {
    // For -9223372036854775808, u is 2^63, one past the positive maximum; 0 - u wraps to exactly
    // that bit pattern in unsigned arithmetic before the cast.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) return std::nullopt;
    return static_cast<std::int64_t>(0 - u);
  }
  // Positive text above the int64 maximum, such as 9223372036854775808, is refused here and is
  // then read as a float by YamlScalar.
  if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(u);
}

std::optional<double> YamlFloat(const std::string& s) {
  if (s == ".inf" || s == ".Inf" || s == ".INF" || s == "+.inf" || s == "+.Inf" || s == "+.INF")
    return std::numeric_limits<double>::infinity();
  if (s == "-.inf" || s == "-.Inf" || s == "-.INF") return -std::numeric_limits<double>::infinity();
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return std::numeric_limits<double>::quiet_NaN();
  // Only the plain decimal forms: digits with a point or an exponent.
  bool digit = false;
  for (char c : s) {
    if (c >= '0' && c <= '9') digit = true;
    else if (c != '.' && c != 'e' && c != 'E' && c != '+' && c != '-') return std::nullopt;
  }
  // Text made only of signs, points and exponent letters, like "e" or "-.", has no digit and is
  // refused before parsing.
  if (!digit) return std::nullopt;
  double d = 0;
  std::string_view t = s;
  // std::from_chars does not accept a leading '+', so it is stripped; a leading '-' is accepted by
  // from_chars itself.
  if (t.starts_with('+')) t.remove_prefix(1);
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
  if (ec != std::errc() || ptr != t.data() + t.size()) return std::nullopt;
  return d;
}

// Plain scalars are typed the way YAML's core schema types them; quoted ones
// and explicit strings stay text.
Value YamlScalar(const YAML::Node& n) {
  // Tests run in this order: explicit string tag, null, bool, int, float, then text. So "10"
  // becomes an int and "1.0" a float. yaml-cpp gives quoted scalars the non-specific tag "!".
  const std::string& s = n.Scalar();
  const std::string& tag = n.Tag();
  if (tag == "!" || tag == "tag:yaml.org,2002:str") return Value::String(s);
  if (IsYamlNull(s)) return Value{};
  if (auto b = YamlBool(s)) return Value::Bool(*b);
  if (auto i = YamlInt(s)) return Value::Int(*i);
  if (auto f = YamlFloat(s)) return Value::Float(*f);
  return Value::String(s);
}

struct YamlConverter {
  std::size_t count = 0;

  // Keys go through Convert like values, so they may be non-text, and each key and each value adds
  // to count. An alias is visited again at every use, which is how count bounds alias expansion.
  Result<Value> Convert(const YAML::Node& n, int depth) {
    if (depth > kMaxNesting) return Fail(TooDeep());
    if (++count > kMaxValues) return Fail(TooMany());
    switch (n.Type()) {
      case YAML::NodeType::Scalar: return YamlScalar(n);
      case YAML::NodeType::Sequence: {
        Value out = Value::List();
        for (const auto& e : n) {
          auto v = Convert(e, depth + 1);
          if (!v) return v;
          out.list.push_back(std::move(*v));
        }
        return out;
      }
      case YAML::NodeType::Map: {
        Value out = Value::Map();
        for (const auto& kv : n) {
          auto k = Convert(kv.first, depth + 1);
          if (!k) return k;
          auto v = Convert(kv.second, depth + 1);
          if (!v) return v;
          out.map.emplace_back(std::move(*k), std::move(*v));
        }
        return out;
      }
      // Null and undefined nodes become a null Value.
      default: return Value{};
    }
  }
};

// --- dotenv ---

std::string Unquote(std::string_view v) {
  // Single-quoted text is taken literally. Double-quoted text turns \n, \t and \r into control
  // characters, and any other escaped character into itself.
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') return std::string(v.substr(1, v.size() - 2));
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
    std::string out;
    for (std::size_t i = 1; i + 1 < v.size(); ++i) {
      char c = v[i];
      // A backslash right before the closing quote has no character to escape and is kept.
      if (c == '\\' && i + 2 < v.size()) {
        char n = v[++i];
        out += n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n;
      } else {
        out += c;
      }
    }
    return out;
  }
  // An unquoted value ends at a comment that follows a blank.
  if (auto hash = v.find(" #"); hash != std::string_view::npos) v = TrimSpace(v.substr(0, hash));
  return std::string(v);
}

}  // namespace

Result<Value> ReadJson(std::string_view text) {
  // The depth scan runs on the raw text before parsing, so a deep document never reaches the
  // recursive conversion.
  if (JsonTooDeep(text)) return Fail(TooDeep());
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return Fail(e.what());
  }
  std::size_t count = 0;
  auto v = FromJson(j, count);
  if (!v) return v;
  if (auto ok = RequireMap(*v); !ok) return Fail(ok.error());
  return v;
}

Result<Value> ReadToml(std::string_view text) {
  toml::table table;
  try {
    table = toml::parse(text);
  } catch (const toml::parse_error& e) {
    std::ostringstream os;
    os << e.description() << " (line " << e.source().begin.line << ", column " << e.source().begin.column << ")";
    return Fail(os.str());
  }
  std::size_t count = 0;
  // No RequireMap here: the root is a toml::table, so the result is always a map or a failure.
  return FromToml(table, 0, count);
}

Result<Value> ReadYaml(std::string_view text) {
  YAML::Node root;
  try {
    // YAML::Load takes a std::string, so the view is copied first.
    root = YAML::Load(std::string(text));
  } catch (const YAML::Exception& e) {
    return Fail(e.what());
  }
  // Not default-constructed: clang 16 does not see Value as default
  // constructible through std::expected's constraint.
  Result<Value> v = Value::Map();
  // Walking the loaded nodes can also throw a YAML exception, which becomes a failure in the same
  // way.
  try {
    YamlConverter conv;
    v = conv.Convert(root, 0);
  } catch (const YAML::Exception& e) {
    return Fail(e.what());
  }
  if (!v) return v;
  if (v->IsNull()) return Value::Map();  // an empty document sets nothing
  if (auto ok = RequireMap(*v); !ok) return Fail(ok.error());
  return v;
}

Result<Value> ReadDotenv(std::string_view text) {
  // Collected flat first so that many lines stay cheap; nested afterwards.
  std::map<std::string, std::string> flat;
  std::size_t line_no = 0;
  while (!text.empty()) {
    ++line_no;
    const auto nl = text.find('\n');
    std::string_view line = TrimSpace(text.substr(0, nl));
    // The last line needs no newline; without one, the loop ends after it.
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (line.empty() || line.front() == '#') continue;
    // The limit counts distinct keys, so a repeated key does not grow it; blank lines and comment
    // lines are not counted either.
    if (flat.size() >= kMaxValues) return Fail(TooMany());
    if (line.starts_with("export ")) line = TrimSpace(line.substr(7));
    const auto eq = line.find('=');
    if (eq == std::string_view::npos)
      return Fail("line " + std::to_string(line_no) + ": expected KEY=VALUE");
    const std::string_view key = TrimSpace(line.substr(0, eq));
    if (key.empty()) return Fail("line " + std::to_string(line_no) + ": empty key");
    // Keys are lower-cased here, and a later line for the same key replaces the earlier one:
    // PORT=1 followed by port=2 keeps "2".
    flat[LowerText(key)] = Unquote(TrimSpace(line.substr(eq + 1)));
  }
  Value root = Value::Map();
  // std::map iterates in sorted key order, so a key comes before its dotted children. With a=2 and
  // a.b=1, "a" is first set to text, then replaced by a map holding b.
  for (auto& [key, value] : flat) {
    Value* at = &root;
    std::string_view rest = key;
    int depth = 0;
    for (;;) {
      const auto dot = rest.find('.');
      const std::string part(rest.substr(0, dot));
      if (dot == std::string_view::npos) {
        at->Set(part, Value::String(std::move(value)));
        break;
      }
      // Each dot is one level, so a key with more than kMaxNesting dots fails.
      if (++depth > kMaxNesting) return Fail(TooDeep());
      Value* next = at->Find(part);
      // A part that already holds text is replaced by an empty map so the path can continue.
      if (next == nullptr || !next->IsMap()) {
        at->Set(part, Value::Map());
        // Set returns nothing, so the new map is looked up again; its address is taken only after
        // the entry vector has grown.
        next = at->Find(part);
      }
      at = next;
      rest = rest.substr(dot + 1);
    }
  }
  return root;
}

}  // namespace quillon::config
