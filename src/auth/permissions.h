#pragma once

// Create/read/update/delete permissions, the path rules that refine them, and
// the decision whether a request may go ahead.

#include <re2/re2.h>

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace quillon::auth {

// What a decision needs to know of a request: the method exactly as received,
// and the normalised target and destination paths (destination empty if none).
struct RequestTarget {
  std::string_view method;
  std::string_view path;
  std::string_view destination;
};

// Whether something exists at a path. Callers that cannot tell answer true.
using ExistsFn = std::function<bool(std::string_view path)>;
struct Permissions {
  bool Create = false;
  bool Read = false;
  bool Update = false;
  bool Delete = false;

  bool operator==(const Permissions&) const = default;

  // Parses the configuration text ("CRUD", "r", "none", ""; case-insensitive,
  // order and repetition free). Flags found before a bad character stay set.
  Status UnmarshalText(std::string_view text);

  // The method table for the request's own path. `exists` is asked only for
  // PUT, PATCH and LOCK, once.
  bool Allowed(const RequestTarget& req, const ExistsFn& exists) const;
  // The destination side of COPY and MOVE; false for every other method.
  bool AllowedDestination(const RequestTarget& req, const ExistsFn& exists) const;
};

// Whether the flags that govern a path permit what is being asked.
using PermissionTest = std::function<bool(const Permissions&)>;

// A path prefix or a regular expression, with the permissions it grants.
struct Rule {
  quillon::auth::Permissions Permissions;
  std::string Path;
  // Compiled while decoding the configuration; null when the rule has no regex.
  std::shared_ptr<const RE2> Regex;
  // The folded form of `Path`, filled by Validate so that case-insensitive
  // matching does not fold the rule on every request.
  std::string foldedPath;

  // Exactly one of Path and Regex must be set; cleans Path in place.
  Status Validate();
  // Regex: unanchored search (retried on the folded path when
  // `caseInsensitive`). Path: a plain byte prefix test, on folded forms when
  // `caseInsensitive`.
  bool Matches(std::string_view p, bool caseInsensitive) const;
  // A path rule ending in "/" names its collection without the slash too:
  // "/doc/" collection-matches "/doc".
  bool matchesCollection(std::string_view p, bool caseInsensitive) const;
};

// Rules are shared read-only between users and threads after start-up.
using RulePtr = std::shared_ptr<const Rule>;

// Compiles a rule's regular expression; the error carries the engine's reason.
Result<std::shared_ptr<const RE2>> CompileRegex(const std::string& pattern);

// The collection that contains `path`: "/a/b/c" -> "/a/b/", "/a" -> "/", "/" -> "/".
std::string parentCollection(std::string_view path);

// "/" in front, lexically clean, one trailing "/" kept when the text ended in
// "/", "/." or "/..".
std::string cleanPath(std::string_view p);

// The decision at one path: the last rule that matches decides, else the
// user's own flags. A collection match also requires the parent to allow.
bool allowedAt(std::span<const RulePtr> rules, const Permissions& own, bool caseInsensitive, std::string_view path,
               const PermissionTest& test);

// The decision for a whole request; for COPY and MOVE the destination is
// judged first, by the rules that govern it.
bool Allowed(std::span<const RulePtr> rules, const Permissions& own, bool caseInsensitive, const RequestTarget& req,
             const ExistsFn& exists);

}  // namespace quillon::auth
