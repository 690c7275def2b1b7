/*
 * Resolves a setting from flags, environment, the decoded file and built-in defaults, in that
 * order of precedence, with every key lower-cased first. Nested file values are found by walking a
 * dotted path through mappings and lists.
 */
#include "config/layers.h"

#include <charconv>
#include <cstdlib>

#include "common/ascii.h"

namespace quillon::config {

namespace {

// The keys that command-line flags may set.
constexpr std::string_view kFlagKeys[] = {"address", "port", "tls", "cert", "key", "prefix"};


}  // namespace

// Maps a key path to its environment variable: "log.format" becomes "QL_LOG_FORMAT" and
// "users.0.directory" becomes "QL_USERS_0_DIRECTORY".
std::string envKey(std::string_view key) {
  std::string out = "QL_";
  for (char c : key) {
    if (c == '.') c = '_';
    else if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    out += c;
  }
  return out;
}

void Layers::BindFlags(const FlagSet& flags) {
  for (const auto& [name, value] : flags) {
    const std::string key = AsciiLowered(name);
    // Flags outside kFlagKeys, such as "config", are dropped here. Flags that were given and flags
    // that were not are both kept, and `changed` tells them apart.
    for (auto bindable : kFlagKeys) {
      if (key == bindable) flags_[key] = value;
    }
  }
}

void Layers::SetDefault(std::string_view key, Value v) { defaults_[AsciiLowered(key)] = std::move(v); }

const Value* Layers::FromFile(std::string_view key) const {
  const std::string lower = AsciiLowered(key);
  const Value* at = &file_;
  std::string_view rest = lower;
  for (;;) {
    const auto dot = rest.find('.');
    const std::string_view part = rest.substr(0, dot);
    if (at->IsMap()) {
      const Value* found = at->Find(part);
      // A single mapping given where a list is expected is element 0 of a
      // list of one, as the decoder reads it.
      if (found == nullptr && part == "0" && !at->map.empty() && at != &file_) found = at;
      at = found;
    } else if (at->IsList()) {
      std::size_t index = 0;
      auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), index);
      // The whole part must be a decimal index within bounds: "1x", or "5" on a two-element list,
      // gives nullptr.
      if (ec != std::errc() || ptr != part.data() + part.size() || index >= at->list.size()) return nullptr;
      at = &at->list[index];
    } else {
      // A scalar has no children, so a longer path through it is absent.
      return nullptr;
    }
    if (at == nullptr) return nullptr;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return at->IsNull() ? nullptr : at;
}

std::optional<std::string> Layers::FromEnv(std::string_view key) const {
  const char* v = std::getenv(envKey(key).c_str());
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

bool Layers::FlagGiven(std::string_view key) const {
  auto it = flags_.find(AsciiLowered(key));
  return it != flags_.end() && it->second.changed;
}

std::optional<Value> Layers::Get(std::string_view key) const {
  const std::string lower = AsciiLowered(key);
  auto flag = flags_.find(lower);
  // Flag values come back as text, so "8080" reaches the converter as a string.
  if (flag != flags_.end() && flag->second.changed) return Value::String(flag->second.value);
  if (auto env = FromEnv(lower)) return Value::String(std::move(*env));
  if (const Value* v = FromFile(lower)) return *v;
  // Built-in defaults win over the default of a flag that was not given.
  if (auto def = defaults_.find(lower); def != defaults_.end()) return def->second;
  if (flag != flags_.end()) return Value::String(flag->second.value);
  return std::nullopt;
}

bool Layers::isExplicitlySet(std::string_view key) const {
  return FlagGiven(key) || FromFile(key) != nullptr || FromEnv(key).has_value();
}

bool Layers::IsSet(std::string_view key) const {
  const std::string lower = AsciiLowered(key);
  // The last test counts every bound flag, whether given or not.
  return isExplicitlySet(lower) || defaults_.contains(lower) || flags_.contains(lower);
}

}  // namespace quillon::config
