#pragma once

// Shared by the engine's method handlers; not part of the engine's interface.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeinfo>
#include <unordered_set>
#include <utility>

#include "webdav/copy_body.h"
#include "webdav/engine.h"
#include "webdav/if_header.h"

namespace quillon::webdav::detail {

// A handler's outcome. status 0: the handler wrote the whole response itself;
// otherwise the engine answers `status` with its reason phrase.
struct Reply {
  int status = 0;
  std::optional<Error> err;
};

inline Reply Done() { return {}; }
inline Reply Answer(int status) { return {status, std::nullopt}; }
inline Reply Answer(int status, Error e) { return {status, std::move(e)}; }

// Everything one request's handler needs.
struct Call {
  const EngineConfig& cfg;
  http::ResponseWriter& w;
  http::Request& r;
  Context& ctx;
  std::string name;  // the clean request name below the prefix
};

// Releases a lock confirmation when the handler returns.
class LockGuard {
 public:
  LockGuard() = default;
  explicit LockGuard(ReleaseFn fn) : fn_(std::move(fn)) {}
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;
  ~LockGuard() { Reset({}); }
  void Reset(ReleaseFn fn) {
    if (fn_) fn_();
    fn_ = std::move(fn);
  }

 private:
  ReleaseFn fn_;
};

// Confirms the locks for a change of name0 and name1 (either may be empty).
// On failure answers the status to reply with.
std::optional<Reply> ConfirmChange(Call& c, std::string name0, std::string name1, bool deep0, bool deep1,
                                   LockGuard& guard);

// A full disk or an exhausted quota: 507 Insufficient Storage where a method
// stores something.
bool IsNoSpace(const Error& e);
// A name longer than the file system can hold: nothing by that name exists.
bool IsNameTooLong(const Error& e);

// The collections one request has walked into, by identity, so that a walk
// enters each at most once however many paths lead to it (links to an
// ancestor loop forever; trees like /sys reach one directory by countless
// paths). Grows with the number of distinct collections only.
class EnteredCollections {
 public:
  // False when `id` was entered before.
  bool Enter(const PlatformData& id) { return seen_.insert({id.device, id.inode}).second; }

 private:
  struct Hash {
    std::size_t operator()(const std::pair<dev_t, ino_t>& k) const {
      return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(k.second) * 0x9E3779B97F4A7C15ull ^
                                        static_cast<std::uint64_t>(k.first));
    }
  };
  std::unordered_set<std::pair<dev_t, ino_t>, Hash> seen_;
};

// Nothing by that name exists: not found, or a name too long to exist.
inline bool IsMissing(const Error& e) { return e.Is(ErrorKind::kNotFound) || IsNameTooLong(e); }

// The status for a failure to write a new resource: 507 when the storage is
// full, else `otherwise`.
inline int StoreFailureStatus(const Error& e, int otherwise) { return IsNoSpace(e) ? 507 : otherwise; }

// Where a copy into a file failed: reading (the request body, or the source
// of a COPY) or writing.
enum class CopySide { kSource, kDestination };
struct CopyFailure {
  CopySide side;
  Error error;
};

// Streams everything `read` gives into `out` through CopyBuffer; `read`
// answers 0 at the end.
template <typename ReadFn>
std::optional<CopyFailure> CopyInto(EngineFile& out, ReadFn&& read) {
  const std::span<char> buf = CopyBuffer();
  for (;;) {
    Result<std::size_t> n = read(buf);
    if (!n) return CopyFailure{CopySide::kSource, std::move(n.error())};
    if (*n == 0) return std::nullopt;
    std::size_t done = 0;
    while (done < *n) {
      auto w = out.Write(std::span<const char>(buf.data() + done, *n - done));
      if (!w) return CopyFailure{CopySide::kDestination, std::move(w.error())};
      if (*w == 0) return CopyFailure{CopySide::kDestination, Error("short write")};
      done += *w;
    }
  }
}

// Whether `st` may answer a hook. A plain FileStat answers not-implemented
// from both; asking would only build and drop an error per resource.
inline bool HasHooks(const FileStat& st) { return typeid(st) != typeid(FileStat); }

// The entity tag of a stat: its hook, else the modification time and size.
std::string ETagOf(Context& ctx, const FileStat& st);

// Media type of an open file: stat hook (unless `ask_hook` is off), extension,
// then the first 512 bytes (the file position is left at the start). GET
// answers with the content at hand, so it reads the bytes whatever the hook
// would say; listings ask the hook, which may spare them the reads.
std::string ContentTypeOf(Context& ctx, EngineFile& f, const FileStat& st, std::string_view name,
                          bool ask_hook = true);

// `s` percent-encoded as a URL path ("/" stays).
void AppendEscapedPath(std::string& out, std::string_view s);
// prefix + name, percent-encoded; collections end with "/".
void AppendHref(std::string& out, std::string_view prefix, std::string_view name, bool collection);
// XML character data, with characters XML cannot carry replaced.
void AppendXmlText(std::string& out, std::string_view text);
// An empty element for a property name of any namespace.
void AppendEmptyElement(std::string& out, std::string_view space, std::string_view local);

// The Destination header as a clean name; on failure the status to answer.
std::optional<Reply> DestinationName(Call& c, std::string& out);

// Lock discovery XML (<D:lockdiscovery>...</D:lockdiscovery>) for the locks on a name.
void AppendLockDiscovery(std::string& out, std::string_view prefix, const std::vector<ActiveLock>& locks);
void AppendActiveLock(std::string& out, std::string_view prefix, const ActiveLock& lock);

Reply HandleGet(Call& c);
Reply HandlePut(Call& c);
Reply HandleCopyMove(Call& c, bool move);
Reply HandleLock(Call& c);
Reply HandlePropfind(Call& c);
Reply HandleProppatch(Call& c);

}  // namespace quillon::webdav::detail
