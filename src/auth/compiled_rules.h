#pragma once

// A user's rules made ready for many decisions in a row, as a directory
// listing or a subtree walk makes one per entry: all regular expressions are
// searched in one pass over the path, and a path is folded at most once. The
// answers are exactly allowedAt's; only the cost differs. Immutable after
// construction and safe for concurrent use.

#include <re2/set.h>

#include <memory>
#include <string_view>
#include <vector>

#include "auth/permissions.h"

namespace quillon::auth {

class compiledRules {
 public:
  compiledRules(std::vector<RulePtr> rules, Permissions own, bool caseInsensitive);

  // Same as allowedAt(rules, own, caseInsensitive, path, test).
  bool allowedAt(std::string_view path, const PermissionTest& test) const;

  // Without rules, the own flags decide everywhere.
  bool empty() const { return rules_.empty(); }
  const Permissions& own() const { return own_; }

 private:
  std::vector<RulePtr> rules_;
  Permissions own_;
  bool caseInsensitive_;
  // Every regular expression of the rules, or null when they could not be
  // put together (the rules' own expressions answer then).
  std::unique_ptr<RE2::Set> set_;
  // Per rule: its index in set_, or -1.
  std::vector<int> setIndex_;
};

}  // namespace quillon::auth
