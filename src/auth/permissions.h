#pragma once

// Create/read/update/delete permissions and the path rules that refine them.

#include <re2/re2.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace quillon::auth {

struct Permissions {
  bool Create = false;
  bool Read = false;
  bool Update = false;
  bool Delete = false;

  bool operator==(const Permissions&) const = default;
};

// A path prefix or a regular expression, with the permissions it grants.
struct Rule {
  Permissions permissions;
  std::string path;
  // Compiled while decoding the configuration; null when the rule has no regex.
  std::shared_ptr<const RE2> regex;
};

// Rules are shared read-only between users and threads after start-up.
using RulePtr = std::shared_ptr<const Rule>;

}  // namespace quillon::auth
