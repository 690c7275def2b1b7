#include "webdav/if_header.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <algorithm>
#include <thread>

#include "common/trim.h"
#include "webdav/path.h"

namespace quillon::webdav {
namespace {

Error InvalidIf() { return Error(ErrorKind::kInvalidArgument, "webdav: invalid If header"); }

// Cuts "<inside>rest" (open '<', close '>'): answers false when s does not
// begin with `open` or has no `close` after it.
bool Cut(std::string_view s, char open, char close, std::string_view& inside, std::string_view& rest) {
  if (s.empty() || s.front() != open) return false;
  const auto end = s.find(close, 1);
  if (end == std::string_view::npos) return false;
  inside = s.substr(1, end - 1);
  rest = s.substr(end + 1);
  return true;
}

Result<std::vector<EngineCondition>> ParseConditions(std::string_view r) {
  std::vector<EngineCondition> out;
  for (;;) {
    std::string_view t = TrimSpace(r);
    if (t.empty()) {
      if (out.empty()) return Fail(InvalidIf());
      return out;
    }
    EngineCondition c;
    if (t.size() > 3 && t.starts_with("Not") && (t[3] == ' ' || t[3] == '\t')) {
      c.negate = true;
      t = TrimSpace(t.substr(3));
    }
    std::string_view inside;
    if (!t.empty() && t.front() == '<') {
      if (!Cut(t, '<', '>', inside, r)) return Fail(InvalidIf());
      c.token = std::string(inside);
    } else if (!t.empty() && t.front() == '[') {
      if (!Cut(t, '[', ']', inside, r)) return Fail(InvalidIf());
      c.etag = std::string(inside);
    } else {
      const auto end = t.find_first_of(" \t");
      const std::string_view word = t.substr(0, end);
      if (word.empty() || word.find_first_of("()<>[]") != std::string_view::npos) return Fail(InvalidIf());
      c.token = std::string(word);
      r = end == std::string_view::npos ? std::string_view{} : t.substr(end);
    }
    out.push_back(std::move(c));
  }
}

// Entity tags compare as written, apart from surrounding white space.
bool SameETag(std::string_view a, std::string_view b) { return !a.empty() && TrimSpace(a) == TrimSpace(b); }

// Another request's temporary locks last as long as it runs, mostly a moment
// (a MKCOL, a small PUT). A request that meets only those waits up to this
// long for them: clients that create folders in parallel, as rclone does,
// take a 423 for a failure.
constexpr auto kBusyWait = std::chrono::seconds(2);
constexpr auto kBusyFirstPause = std::chrono::milliseconds(1);
constexpr auto kBusyLongestPause = std::chrono::milliseconds(50);

LockOutcome Failure(int status, Error e) {
  LockOutcome out;
  out.status = status;
  out.error = std::move(e);
  return out;
}

// Takes temporary locks on the names the request changes; releases what it
// took if a later one fails.
LockOutcome TemporaryLocks(EngineLockSystem& locks, const LockRequest& req) {
  auto release_all = [&locks, now = req.now](const std::vector<std::string>& ts) {
    for (auto it = ts.rbegin(); it != ts.rend(); ++it) (void)locks.Unlock(now, *it);
  };
  const std::pair<const std::string*, bool> names[] = {{&req.name0, req.deep0}, {&req.name1, req.deep1}};
  const auto give_up = std::chrono::steady_clock::now() + kBusyWait;
  std::chrono::steady_clock::duration pause = kBusyFirstPause;
  for (;;) {
    std::vector<std::string> tokens;
    std::optional<Error> failed;
    for (const auto& [name, deep] : names) {
      if (name->empty()) continue;
      EngineLockDetails d;
      d.root = *name;
      d.duration = std::chrono::nanoseconds(-1);
      d.zero_depth = !deep;
      d.temporary = true;
      auto token = locks.Create(req.now, d);
      if (!token) {
        failed = std::move(token.error());
        break;
      }
      tokens.push_back(std::move(*token));
    }
    if (!failed) {
      LockOutcome out;
      out.release = [release_all, tokens = std::move(tokens)] { release_all(tokens); };
      return out;
    }
    // Nothing is kept while waiting, so two requests that each hold one of
    // the other's names cannot wait for each other.
    release_all(tokens);
    if (!failed->Is(ErrorKind::kBusy) || std::chrono::steady_clock::now() + pause > give_up) {
      return Failure(LockCreateStatus(*failed), std::move(*failed));
    }
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::steady_clock::duration>(pause * 2, kBusyLongestPause);
  }
}

}  // namespace

int LockCreateStatus(const Error& e) {
  if (e.Is(ErrorKind::kLocked) || e.Is(ErrorKind::kBusy)) return 423;
  if (e.Is(ErrorKind::kForbidden)) return 403;
  if (e.Is(ErrorKind::kNotFound)) return 409;
  return 500;
}

Result<std::vector<IfList>> ParseIfHeader(std::string_view value) {
  std::string_view s = TrimSpace(value);
  const bool tagged = !s.empty() && s.front() == '<';
  std::vector<IfList> lists;
  for (;;) {
    if (s.empty()) {
      if (lists.empty()) return Fail(InvalidIf());
      return lists;
    }
    std::string tag;
    std::string_view inside, rest;
    if (s.front() == '<') {
      if (!tagged || !Cut(s, '<', '>', inside, rest)) return Fail(InvalidIf());
      tag = std::string(inside);
      s = TrimSpace(rest);
      if (s.empty() || s.front() != '(') return Fail(InvalidIf());
    }
    while (!s.empty() && s.front() == '(') {
      if (!Cut(s, '(', ')', inside, rest)) return Fail(InvalidIf());
      auto conditions = ParseConditions(inside);
      if (!conditions) return Fail(conditions.error());
      lists.push_back(IfList{tag, std::move(*conditions)});
      s = TrimSpace(rest);
    }
    if (!s.empty() && s.front() != '<') return Fail(InvalidIf());
  }
}

bool EntityTagsHold(const IfList& list, std::string_view current) {
  for (const auto& c : list.conditions) {
    if (c.etag.empty()) continue;
    if (SameETag(current, c.etag) == c.negate) return false;
  }
  return true;
}

LockOutcome ConfirmLocks(EngineLockSystem& locks, const LockRequest& req) {
  if (req.if_header.empty()) return TemporaryLocks(locks, req);
  auto lists = ParseIfHeader(req.if_header);
  if (!lists) return Failure(400, lists.error());

  for (const IfList& list : *lists) {
    // The resource the list describes, and the first name to confirm for it.
    std::string target = req.request_name;
    std::string name0 = req.name0;
    if (!list.resource_tag.empty()) {
      auto url = boost::urls::parse_uri_reference(list.resource_tag);
      if (!url) continue;
      // A bare path (RFC 4918 Simple-ref) names a resource on this host.
      if (url->has_authority() && url->encoded_host_and_port() != req.host) continue;
      std::string path = url->path();
      if (!req.prefix.empty()) {
        if (!path.starts_with(req.prefix)) return Failure(404, Error("invalid url prefix"));
        path.erase(0, req.prefix.size());
      }
      if (!path.empty()) {
        target = CleanName(path);
        name0 = target;
      }
    }

    // Entity tags and negated tokens are judged here; the store only matches
    // tokens to locks.
    if (!EntityTagsHold(list, req.etag_of ? req.etag_of(target) : std::string())) continue;
    std::vector<EngineCondition> positive;
    bool holds = true;
    for (const auto& c : list.conditions) {
      if (c.token.empty()) continue;
      if (!c.negate) {
        positive.push_back(c);
        continue;
      }
      const EngineCondition probe{false, c.token, {}};
      auto covered = locks.Confirm(req.now, target, {}, std::span(&probe, 1));
      if (covered) {
        (*covered)();
        holds = false;
        break;
      }
      if (!covered.error().Is(ErrorKind::kConfirmationFailed)) return Failure(500, covered.error());
    }
    if (!holds) continue;

    // A list that holds without naming a lock proves nothing about locks: the
    // request then needs the names free, as without an If header.
    if (positive.empty()) return TemporaryLocks(locks, req);

    auto release = locks.Confirm(req.now, name0, req.name1, positive);
    if (release) {
      LockOutcome out;
      out.release = std::move(*release);
      return out;
    }
    if (!release.error().Is(ErrorKind::kConfirmationFailed)) return Failure(500, release.error());
  }
  return Failure(412, Error(ErrorKind::kLocked));
}

}  // namespace quillon::webdav
