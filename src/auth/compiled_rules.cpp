/*
 * Makes repeated rule decisions cheaper. All rule regexes go into one RE2::Set, which is matched
 * at most once per decision, and a per-call pathFacts folds the path at most once. The constructor
 * builds the set only when every regex shares the same options. If the options differ, or any
 * pattern fails to add or compile, set_ stays null and setIndex_ stays all -1, so each rule falls
 * back to its own Matches. allowedAt walks the rules from last to first; the last matching rule
 * decides.
 */
#include "auth/compiled_rules.h"

#include <algorithm>
#include <optional>
#include <string>

#include "common/casefold.h"

namespace quillon::auth {
namespace {

// Whether two expressions were compiled alike, so one set can hold both.
bool sameOptions(const RE2::Options& a, const RE2::Options& b) {
  // Expressions compiled with different options could match differently inside one set, so any
  // difference leaves the constructor without a set.
  return a.max_mem() == b.max_mem() && a.encoding() == b.encoding() && a.posix_syntax() == b.posix_syntax() &&
         a.longest_match() == b.longest_match() && a.literal() == b.literal() && a.never_nl() == b.never_nl() &&
         a.dot_nl() == b.dot_nl() && a.never_capture() == b.never_capture() &&
         a.case_sensitive() == b.case_sensitive() && a.perl_classes() == b.perl_classes() &&
         a.word_boundary() == b.word_boundary() && a.one_line() == b.one_line();
}

// What one decision has learnt about its path, computed when first needed.
class pathFacts {
 public:
  pathFacts(std::string_view path, bool caseInsensitive) : path_(path), caseInsensitive_(caseInsensitive) {}

  std::string_view folded() {
    // The folded path is computed on first use and cached, so rules checked later in the same
    // decision share it.
    if (!folded_) folded_ = foldPath(path_);
    return *folded_;
  }

  // The set indices of the expressions that match the path (or, when
  // folding, its folded form); nullopt when the set could not answer.
  const std::optional<std::vector<int>>& hits(const RE2::Set& set) {
    // The set is searched once per decision; every later rule reuses the same result, including a
    // nullopt failure.
    if (searched_) return hits_;
    searched_ = true;
    std::vector<int> found;
    RE2::Set::ErrorInfo info{RE2::Set::kNoError};
    // Match returns false both for "no match" and for an error; only an error kind leaves hits_
    // empty, which sends callers back to each rule's own Matches.
    if (!set.Match(re2::StringPiece(path_.data(), path_.size()), &found, &info) && info.kind != RE2::Set::kNoError) {
      return hits_;
    }
    if (caseInsensitive_) {
      std::vector<int> more;
      const std::string_view f = folded();
      if (!set.Match(re2::StringPiece(f.data(), f.size()), &more, &info) && info.kind != RE2::Set::kNoError) {
        return hits_;
      }
      // Hits from the raw path and from the folded path are concatenated; a duplicate index is
      // harmless because callers only look for one index.
      found.insert(found.end(), more.begin(), more.end());
    }
    hits_ = std::move(found);
    return hits_;
  }

 private:
  std::string_view path_;
  bool caseInsensitive_;
  std::optional<std::string> folded_;
  bool searched_ = false;
  std::optional<std::vector<int>> hits_;
};

}  // namespace

compiledRules::compiledRules(std::vector<RulePtr> rules, Permissions own, bool caseInsensitive)
    : rules_(std::move(rules)), own_(own), caseInsensitive_(caseInsensitive), setIndex_(rules_.size(), -1) {
  const RE2* first = nullptr;
  for (const auto& r : rules_) {
    if (r->Regex == nullptr) continue;
    if (first == nullptr) first = r->Regex.get();
    // A rule whose options differ from the first regex's returns here with set_ still null.
    if (!sameOptions(first->options(), r->Regex->options())) return;
  }
  if (first == nullptr) return;
  auto set = std::make_unique<RE2::Set>(first->options(), RE2::UNANCHORED);
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    if (rules_[i]->Regex == nullptr) continue;
    setIndex_[i] = set->Add(rules_[i]->Regex->pattern(), nullptr);
    if (setIndex_[i] < 0) {
      // A single pattern the set rejects abandons the whole set, so no rule uses a partial set.
      setIndex_.assign(rules_.size(), -1);
      return;
    }
  }
  if (!set->Compile()) {
    setIndex_.assign(rules_.size(), -1);
    return;
  }
  set_ = std::move(set);
}

bool compiledRules::allowedAt(std::string_view path, const PermissionTest& test) const {
  pathFacts facts(path, caseInsensitive_);
  // Rules are walked from last to first, so a later rule overrides an earlier one.
  for (std::size_t i = rules_.size(); i-- > 0;) {
    const Rule& rule = *rules_[i];
    bool matches;
    if (rule.Regex != nullptr) {
      // The set is searched only when it was built and this rule has an index in it.
      const auto* hits = set_ && setIndex_[i] >= 0 ? &facts.hits(*set_) : nullptr;
      // If the set answered, membership of this rule's index decides; otherwise the rule's own
      // regex is run.
      matches = hits != nullptr && *hits ? std::find((*hits)->begin(), (*hits)->end(), setIndex_[i]) != (*hits)->end()
                                         : rule.Matches(path, caseInsensitive_);
    } else if (caseInsensitive_ && !rule.foldedPath.empty()) {
      // This is the prefix test on the cached folded path, against the folded rule path filled in
      // by Validate.
      matches = facts.folded().starts_with(rule.foldedPath);
    } else {
      matches = rule.Matches(path, caseInsensitive_);
    }
    if (matches) return test(rule.Permissions);

    bool collection;
    if (caseInsensitive_ && rule.Regex == nullptr && !rule.foldedPath.empty()) {
      // This repeats the collection test on the cached folded path. For example, rule "/doc/"
      // folds to "/doc/"; without its last character it equals the fold of "/Doc", so "/Doc"
      // collection-matches.
      collection = rule.Path.size() >= 2 && rule.Path.ends_with('/') &&
                   facts.folded() == std::string_view(rule.foldedPath).substr(0, rule.foldedPath.size() - 1);
    } else {
      collection = rule.matchesCollection(path, caseInsensitive_);
    }
    if (collection) {
      if (!test(rule.Permissions)) return false;
      // "/doc" may also be an ordinary member "doc" of its parent; that
      // reading must allow it too.
      const std::string parent = parentCollection(path);
      // The parent is decided by a fresh call with its own pathFacts; "/a/doc" is judged again as
      // "/a/".
      if (parent != path) return allowedAt(parent, test);
      return test(own_);
    }
  }
  // No rule matched and none collection-matched, so the user's own flags decide.
  return test(own_);
}

}  // namespace quillon::auth
