/*
 * Normalises paths, compiles rule regexes, validates rules, and decides requests with a
 * last-match-wins walk. A path rule is a byte prefix test, folded when the match is
 * case-insensitive. A regex rule is an unanchored search that is also tried on the path with its
 * trailing slash toggled. A collection match on "/doc" for rule "/doc/" also requires the parent
 * to allow. Allowed judges a COPY or MOVE destination before the source.
 */
#include <string>

#include "auth/permissions.h"
#include "common/casefold.h"
#include "common/local_path.h"

namespace quillon::auth {

std::string cleanPath(std::string_view p) {
  std::string rooted;
  rooted.reserve(p.size() + 2);
  // Text without a leading "/", including empty text, is rooted at "/" before cleaning.
  if (p.empty() || p.front() != '/') rooted.push_back('/');
  rooted.append(p);
  std::string clean = cleanLocalPath(rooted);
  const std::string_view in = rooted;
  // The root is excluded so it never becomes "//". For example, "a/b/.." becomes rooted "/a/b/..",
  // which ends in "/..", so a "/" is appended to the cleaned result.
  if (clean != "/" && (in.ends_with("/") || in.ends_with("/.") || in.ends_with("/.."))) clean.push_back('/');
  return clean;
}

std::string parentCollection(std::string_view path) {
  std::string_view p = path;
  // One trailing slash is dropped first: "/a/b/" becomes "/a/b", whose last slash is at index 2,
  // giving "/a/".
  if (p.ends_with('/')) p.remove_suffix(1);
  const auto slash = p.rfind('/');
  // Having no slash, or only the leading one, means the parent is the root.
  if (slash == std::string_view::npos || slash == 0) return "/";
  return std::string(p.substr(0, slash + 1));
}

Result<std::shared_ptr<const RE2>> CompileRegex(const std::string& pattern) {
  RE2::Options opts;
  // A bad pattern is reported through the returned error rather than logged by RE2.
  opts.set_log_errors(false);
  auto re = std::make_shared<const RE2>(pattern, opts);
  if (!re->ok()) return Fail(ErrorKind::kInvalidArgument, "error parsing regexp: " + re->error());
  return re;
}

Status Rule::Validate() {
  // A rule must have exactly one of Path and Regex; the two checks reject neither and both.
  if (Regex == nullptr && Path.empty()) return Fail(ErrorKind::kInvalidArgument, "invalid rule: must either define a path of a regex");
  if (Regex != nullptr && !Path.empty()) return Fail(ErrorKind::kInvalidArgument, "invalid rule: cannot define both regex and path");
  if (!Path.empty()) {
    // Path is cleaned before folding so that foldedPath stays the fold of the cleaned Path.
    Path = cleanPath(Path);
    foldedPath = foldPath(Path);
  }
  return {};
}

namespace {

// The folded rule path: cached by Validate, computed here for rules built
// without it.
std::string_view FoldedRulePath(const Rule& rule, std::string& scratch) {
  // An empty foldedPath means Validate did not fill it in; the fold is then written to scratch,
  // which must outlive the returned view.
  if (!rule.foldedPath.empty()) return rule.foldedPath;
  scratch = foldPath(rule.Path);
  return scratch;
}

}  // namespace

namespace {

bool regexMatches(const RE2& re, std::string_view p, bool caseInsensitive) {
  // PartialMatch searches anywhere in the text, so a rule regex anchors itself only through its
  // own pattern.
  if (RE2::PartialMatch(re2::StringPiece(p.data(), p.size()), re)) return true;
  if (!caseInsensitive) return false;
  const std::string folded = foldPath(p);
  return RE2::PartialMatch(re2::StringPiece(folded.data(), folded.size()), re);
}

}  // namespace

bool Rule::Matches(std::string_view p, bool caseInsensitive) const {
  if (Regex != nullptr) {
    if (regexMatches(*Regex, p, caseInsensitive)) return true;
    // The storage serves "/x.secret/" as the file "/x.secret": a rule judges
    // the resource, so the other spelling of the path counts as well.
    if (p == "/" || p.empty()) return false;
    // "/x.secret" is also tried as "/x.secret/", and "/x.secret/" as "/x.secret".
    std::string other(p);
    if (other.ends_with('/')) {
      other.pop_back();
    } else {
      other.push_back('/');
    }
    return regexMatches(*Regex, other, caseInsensitive);
  }
  if (Path.empty()) return false;
  // This is a plain byte prefix test: rule "/doc" also matches "/document".
  if (!caseInsensitive) return p.starts_with(Path);
  std::string scratch;
  const std::string folded = foldPath(p);
  return std::string_view(folded).starts_with(FoldedRulePath(*this, scratch));
}

bool Rule::matchesCollection(std::string_view p, bool caseInsensitive) const {
  // Only a path rule of at least two characters ending in "/" can collection-match, so rule "/"
  // never does.
  if (Regex != nullptr || Path.size() < 2 || !Path.ends_with('/')) return false;
  if (!caseInsensitive) return p == std::string_view(Path).substr(0, Path.size() - 1);
  std::string scratch;
  std::string_view rule = FoldedRulePath(*this, scratch);
  // Folding keeps "/" where it is, so the folded rule still ends in one.
  rule.remove_suffix(1);
  return foldPath(p) == rule;
}

bool allowedAt(std::span<const RulePtr> rules, const Permissions& own, bool caseInsensitive, std::string_view path,
               const PermissionTest& test) {
  // Rules are walked from last to first, so the last rule that matches decides.
  for (auto it = rules.rbegin(); it != rules.rend(); ++it) {
    const Rule& rule = **it;
    if (rule.Matches(path, caseInsensitive)) return test(rule.Permissions);
    // For rule "/doc/" and path "/doc", the rule's flags must pass, and then the parent "/" is
    // decided in full by the same walk.
    if (rule.matchesCollection(path, caseInsensitive)) {
      if (!test(rule.Permissions)) return false;
      // "/doc" may also be an ordinary member "doc" of its parent; that
      // reading must allow it too.
      const std::string parent = parentCollection(path);
      if (parent != path) return allowedAt(rules, own, caseInsensitive, parent, test);
      return test(own);
    }
  }
  return test(own);
}

bool Allowed(std::span<const RulePtr> rules, const Permissions& own, bool caseInsensitive, const RequestTarget& req,
             const ExistsFn& exists) {
  // The destination is judged first, and a refusal there returns before the source is tested.
  if (req.method == "COPY" || req.method == "MOVE") {
    const bool dest = allowedAt(rules, own, caseInsensitive, req.destination,
                                [&](const Permissions& p) { return p.AllowedDestination(req, exists); });
    if (!dest) return false;
  }
  // The source path is judged with the method table of Permissions::Allowed.
  return allowedAt(rules, own, caseInsensitive, req.path,
                   [&](const Permissions& p) { return p.Allowed(req, exists); });
}

}  // namespace quillon::auth
