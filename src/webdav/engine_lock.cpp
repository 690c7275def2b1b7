// LOCK: create or refresh an exclusive write lock.

#include <charconv>

#include "webdav/engine_internal.h"
#include "webdav/xml_request.h"

namespace quillon::webdav::detail {
namespace {

// The first entry of a Timeout header: "Infinite" or "Second-N" with N at most
// 2^32-1 (RFC 4918 10.7). Absent: infinite.
std::optional<std::chrono::nanoseconds> ParseTimeout(std::string_view h) {
  // Only the first comma-separated entry counts, so "Second-60, Infinite" is read as "Second-60".
  // Spaces and tabs around that entry are trimmed next.
  h = h.substr(0, h.find(','));
  while (!h.empty() && (h.front() == ' ' || h.front() == '\t')) h.remove_prefix(1);
  while (!h.empty() && (h.back() == ' ' || h.back() == '\t')) h.remove_suffix(1);
  // An empty entry and "Infinite" both give -1 nanoseconds, the infinite answer.
  if (h.empty() || h == "Infinite") return std::chrono::nanoseconds(-1);
  if (!h.starts_with("Second-")) return std::nullopt;
  h.remove_prefix(7);
  std::uint64_t n = 0;
  // 2^32-1 is 4294967295, ten digits, so a longer number can never be in range. This check also
  // bounds the parse. "Second-4294967296" passes here but fails the range test below.
  if (h.empty() || h.size() > 10) return std::nullopt;
  auto [p, ec] = std::from_chars(h.data(), h.data() + h.size(), n);
  // The whole rest must be digits: "Second-10x" stops early and is refused, and so is a sign,
  // since from_chars takes none for an unsigned type.
  if (ec != std::errc() || p != h.data() + h.size() || n > 0xFFFFFFFFull) return std::nullopt;
  return std::chrono::seconds(n);
}

// Content-Length is set from the finished text before the status goes out. After WriteHeader, a
// failed write is returned with status 0 instead of through Answer.
Reply WriteLockBody(Call& c, const ActiveLock& lock, int status) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<D:prop xmlns:D=\"DAV:\"><D:lockdiscovery>";
  AppendActiveLock(out, c.cfg.prefix, lock);
  out += "</D:lockdiscovery></D:prop>\n";
  c.w.header().Set("Content-Type", "application/xml; charset=utf-8");
  c.w.header().Set("Content-Length", std::to_string(out.size()));
  c.w.WriteHeader(status);
  if (auto ok = c.w.WriteString(out); !ok) return {0, ok.error()};
  return Done();
}

// Reached only when the LOCK body is empty. The If header must hold exactly one list with exactly
// one condition, and that condition must carry a token.
Reply Refresh(Call& c, Clock::time_point now, std::chrono::nanoseconds duration) {
  auto lists = ParseIfHeader(c.r.headers.Get("If"));
  if (!lists || lists->size() != 1 || lists->front().conditions.size() != 1 ||
      lists->front().conditions.front().token.empty()) {
    return Answer(400, Error("a lock refresh names exactly one lock token"));
  }
  const EngineCondition cond = lists->front().conditions.front();
  // Only through a name the lock covers.
  const EngineCondition probe{false, cond.token, {}};
  // Only a kConfirmationFailed error answers 412 here. Any other Confirm error falls through, and
  // the store's Refresh decides. On success the returned callable is run at once.
  auto covered = c.cfg.locks->Confirm(now, c.name, {}, std::span(&probe, 1));
  if (covered) {
    (*covered)();
  } else if (covered.error().Is(ErrorKind::kConfirmationFailed)) {
    return Answer(412, covered.error());
  }
  auto details = c.cfg.locks->Refresh(now, cond.token, duration);
  // An unknown token gives 412; every other refresh failure gives 500.
  if (!details) return Answer(details.error().Is(ErrorKind::kNoSuchLock) ? 412 : 500, details.error());
  return WriteLockBody(c, ActiveLock{cond.token, *details}, 200);
}

}  // namespace

// The Timeout is checked before the body is read. A body of only spaces, tabs and line breaks
// turns the request into a refresh.
Reply HandleLock(Call& c) {
  auto duration = ParseTimeout(c.r.headers.Get("Timeout"));
  if (!duration) return Answer(400, Error("invalid timeout"));
  auto body = ReadBody(c.r);
  // A kInvalidArgument error from ReadBody answers 413; any other body failure answers 400.
  if (!body) return Answer(body.error().Is(ErrorKind::kInvalidArgument) ? 413 : 400, body.error());
  const auto now = Clock::now();
  if (body->find_first_not_of(" \t\r\n") == std::string::npos) return Refresh(c, now, *duration);

  auto info = ParseLockInfo(*body);
  if (!info) return Answer(400, info.error());
  // Shared locks, and any lock that is not an exclusive write lock, get 501.
  if (info->shared || !info->exclusive || !info->write) {
    return Answer(501, Error("only exclusive write locks are supported"));
  }
  const std::string_view depth = c.r.headers.Get("Depth");
  // A missing Depth counts as infinity. "1" is refused with 400.
  if (!depth.empty() && depth != "0" && depth != "infinity") return Answer(400, Error("invalid depth"));

  EngineLockDetails details;
  details.root = c.name;
  details.duration = *duration;
  details.owner_xml = std::move(info->owner_xml);
  details.zero_depth = depth == "0";
  auto token = c.cfg.locks->Create(now, details);
  if (!token) return Answer(LockCreateStatus(token.error()), token.error());

  int status = 200;
  // The lock exists before the empty resource is created. If creating it fails, the new token is
  // unlocked, so no lock outlives the failed request. A missing parent answers 409.
  if (!c.cfg.fs->Stat(c.ctx, c.name)) {
    // Locking an unmapped name reserves it with an empty resource.
    auto f = c.cfg.fs->OpenFile(c.ctx, c.name, O_RDWR | O_CREAT | O_TRUNC, 0666);
    if (!f) {
      (void)c.cfg.locks->Unlock(now, *token);
      return Answer(f.error().Is(ErrorKind::kNotFound) ? 409 : 500, f.error());
    }
    (void)(*f)->Close();
    status = 201;
  }
  // The token goes out wrapped in angle brackets.
  c.w.header().Set("Lock-Token", "<" + *token + ">");
  ActiveLock lock{*token, std::move(details)};
  lock.details.root = c.name;
  return WriteLockBody(c, lock, status);
}

}  // namespace quillon::webdav::detail
