#pragma once

// The four sources of settings and their precedence, highest first: a flag
// given on the command line, a non-empty environment variable, the
// configuration file, the built-in default, the default of a flag not given.
// Key paths are dot-separated and compared in lower case; a number selects a
// list element ("users.0.directory").

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "config/flags.h"
#include "config/value.h"

namespace quillon::config {

// "QL_" followed by the key path in upper case with "." replaced by "_".
std::string envKey(std::string_view key);

class Layers {
 public:
  // Flags that set a key of the same name; the others are ignored.
  void BindFlags(const FlagSet& flags);
  void SetDefault(std::string_view key, Value v);
  // The decoded file, keys already lower-cased.
  void SetFile(Value root) { file_ = std::move(root); }

  // The merged value of `key`, or nullopt when no layer has one.
  std::optional<Value> Get(std::string_view key) const;
  // The value the file holds at `key`; null values count as absent.
  const Value* FromFile(std::string_view key) const;
  // The environment variable's value when set and not empty.
  std::optional<std::string> FromEnv(std::string_view key) const;
  // A flag of that name was given on the command line.
  bool FlagGiven(std::string_view key) const;

  // Given on the command line, in the file (not null) or in the environment
  // (not empty); defaults never count.
  bool isExplicitlySet(std::string_view key) const;
  // Explicitly set, or has a default.
  bool IsSet(std::string_view key) const;

 private:
  std::map<std::string, FlagValue, std::less<>> flags_;
  std::map<std::string, Value, std::less<>> defaults_;
  Value file_ = Value::Map();
};

}  // namespace quillon::config
