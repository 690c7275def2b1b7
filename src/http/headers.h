#pragma once

// An ordered list of header fields. Names compare without regard to letter
// case; lookups return the first occurrence. An empty value counts as absent
// for Get, which is what every caller in the program wants.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/ascii.h"

namespace quillon::http {

class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  // The first value of `name`, or "" when absent or empty.
  std::string_view Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Every value of `name`, in order.
  std::vector<std::string_view> Values(std::string_view name) const;

  // Replaces every field called `name` with one field.
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Remove(std::string_view name);
  void Clear() { fields_.clear(); }

  const std::vector<Field>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<Field> fields_;
};

}  // namespace quillon::http
