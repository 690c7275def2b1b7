#pragma once

// The WebDAV "If" request header (RFC 4918 section 10.4): parsing, evaluation
// of entity-tag and "Not" conditions, and confirmation of the lock tokens it
// names through an EngineLockSystem. The engine and the partial-update path
// both go through ConfirmLocks so that they judge an If header the same way.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "webdav/lock_system.h"

namespace quillon::webdav {

// One parenthesised list; its conditions must all hold.
struct IfList {
  std::string resource_tag;  // the text inside "<...>" before the list, or empty
  std::vector<EngineCondition> conditions;
};

// Fails with kInvalidArgument ("webdav: invalid If header") on malformed text.
// A tagged header is groups of "<tag> (list)...", an untagged one "(list)...".
// Inside a list: "Not " negates; "<token>", "[etag]" or a bare token.
Result<std::vector<IfList>> ParseIfHeader(std::string_view value);

// Whether every entity-tag condition of `list` holds for a resource whose
// current entity tag is `current` (empty when the resource does not exist).
// Lock-token conditions are not judged here.
bool EntityTagsHold(const IfList& list, std::string_view current);

struct LockRequest {
  Clock::time_point now;
  // The If header value; empty when the request has none.
  std::string_view if_header;
  // The request's Host, and the URL prefix stripped from tagged URLs.
  std::string_view host;
  std::string_view prefix;
  // The request target's name, which untagged lists describe.
  std::string request_name;
  // The names the request changes and must hold locks on; either may be empty.
  std::string name0;
  std::string name1;
  // Lock the subtree too when taking a temporary lock on name0 / name1 (a
  // collection that is about to be deleted or replaced).
  bool deep0 = false;
  bool deep1 = false;
  // The current entity tag of a name, "" when it has none.
  std::function<std::string(std::string_view name)> etag_of;
};

struct LockOutcome {
  // 0 on success; otherwise the HTTP status to answer with `error`.
  int status = 0;
  std::optional<Error> error;
  // Runs once the request is done; never empty on success.
  ReleaseFn release;
};

// The status of a failed lock creation: 423 for a conflicting lock, 403 for a
// name that cannot be locked, 409 for a name the storage cannot map (its
// collection does not exist), else 500.
int LockCreateStatus(const Error& e);

// Without an If header: temporary locks on name0 and name1 (423 on conflict).
// With one: the first list whose conditions hold and whose tokens confirm wins
// (a list without positive tokens holds temporary locks instead); a tagged list
// for another host is skipped, a tagged path outside the prefix answers 404,
// a malformed header 400, no holding list 412, a lock-store failure 500.
LockOutcome ConfirmLocks(EngineLockSystem& locks, const LockRequest& req);

}  // namespace quillon::webdav
