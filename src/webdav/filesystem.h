#pragma once

// What the WebDAV engine stores through. The local directory storage implements
// these interfaces, and wrappers (permission filter, stat cache, mounts) stack
// on them; keep every layer passing errors through unchanged.
//
// Names are slash paths in the user's namespace below the URL prefix, normally
// beginning with "/". Implementations clean names themselves and must accept
// names without a leading "/" and with "." or ".." elements.

#include <fcntl.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "http/handler.h"

namespace quillon::webdav {

// The opaque per-request context every filesystem call carries.
using Context = http::RequestContext;

using Clock = std::chrono::system_clock;

// The zero instant, 0001-01-01 00:00:00 UTC: the time of a resource that has
// none of its own (a synthetic collection). Nanosecond time points cannot hold
// that date, so it is kept as the earliest one they can, and the date
// formatters show it as the zero instant.
inline constexpr Clock::time_point kZeroTime = Clock::time_point::min();

// Mode type bits; permission bits are the low 0777. A regular file has no type bit.
inline constexpr std::uint32_t kModeDir = 1u << 31;
inline constexpr std::uint32_t kModeSymlink = 1u << 27;
inline constexpr std::uint32_t kModeDevice = 1u << 26;
inline constexpr std::uint32_t kModeNamedPipe = 1u << 25;
inline constexpr std::uint32_t kModeSocket = 1u << 24;
inline constexpr std::uint32_t kModeIrregular = 1u << 19;
inline constexpr std::uint32_t kModeType =
    kModeDir | kModeSymlink | kModeDevice | kModeNamedPipe | kModeSocket | kModeIrregular;
inline constexpr std::uint32_t kModePerm = 0777;

// Identity of the underlying object, where the storage knows it.
struct PlatformData {
  dev_t device = 0;
  ino_t inode = 0;
  bool valid = false;
  // Whether the storage expects a read-only open of the object to succeed, as
  // far as its permission bits tell; true when it cannot tell. A layer that
  // answers an open from a listing instead of opening relies on it to fail
  // where the open would.
  bool readable = true;
};

// An immutable snapshot of a resource's metadata. Wrappers that change a field
// or answer a hook derive from it and copy the fields.
class FileStat {
 public:
  std::string name;  // base name
  std::int64_t size = 0;
  std::uint32_t mode = 0;
  Clock::time_point modified;
  bool is_dir = false;
  PlatformData sys;

  virtual ~FileStat() = default;

  // Media type of the resource; kNotImplemented when this stat has no opinion.
  virtual Result<std::string> ContentType(Context& ctx) const;
  // Entity tag, quotes included; kNotImplemented when this stat has no opinion.
  virtual Result<std::string> ETag(Context& ctx) const;
};

using FileStatPtr = std::shared_ptr<const FileStat>;

enum class Whence { kStart, kCurrent, kEnd };

// One open resource, owned by the request that opened it.
class EngineFile {
 public:
  virtual ~EngineFile() = default;

  virtual Status Close() = 0;
  // 0 bytes means the end of the file.
  virtual Result<std::size_t> Read(std::span<char> buf) = 0;
  virtual Result<std::int64_t> Seek(std::int64_t offset, Whence whence) = 0;
  virtual Result<std::size_t> Write(std::span<const char> buf) = 0;
  // count > 0: at most count entries, and kEndOfData once nothing is left.
  // count <= 0: every remaining entry, never kEndOfData.
  virtual Result<std::vector<FileStatPtr>> Readdir(int count) = 0;
  virtual Result<FileStatPtr> Stat() = 0;

  // The operating-system descriptor behind this file, for zero-copy sends;
  // -1 when there is none. Wrappers pass it through.
  virtual int NativeHandle() const { return -1; }
};

using EngineFilePtr = std::unique_ptr<EngineFile>;

// A new file that nobody sees until it is committed, and that then takes its
// name in one step: readers of the name see the old content or the new, never
// a part. Closing or dropping it without Commit discards it.
class PendingFile : public EngineFile {
 public:
  // Closes the file and gives it its name, replacing a file (never a
  // collection) that has the name. On failure the name is as it was and the
  // file is discarded.
  virtual Status Commit() = 0;
};

using PendingFilePtr = std::unique_ptr<PendingFile>;

// Added to a read-only open whose caller mostly wants Stat and seldom the
// content (PROPFIND): a storage may then defer the real open until Read,
// Seek, Readdir or NativeHandle needs it, as long as OpenFile still fails for
// a missing name. Wrappers pass it on with the other flags; storages that do
// not know it may ignore it (open(2) itself ignores the bit).
inline constexpr int kOpenDeferrable = 1 << 30;
static_assert((kOpenDeferrable & (O_ACCMODE | O_CREAT | O_EXCL | O_TRUNC | O_APPEND | O_NONBLOCK | O_DIRECTORY |
                                  O_NOFOLLOW | O_CLOEXEC | O_PATH | O_TMPFILE | O_SYNC | O_NOATIME)) == 0);

// Open flags are the POSIX ones: O_RDONLY, O_WRONLY, O_RDWR, O_CREAT, O_EXCL,
// O_TRUNC, O_APPEND, plus kOpenDeferrable. Implementations must be safe for
// concurrent calls.
class EngineFileSystem {
 public:
  virtual ~EngineFileSystem() = default;

  // Creates one collection; parents are not created.
  virtual Status Mkdir(Context& ctx, std::string_view name, std::uint32_t perm) = 0;
  virtual Result<EngineFilePtr> OpenFile(Context& ctx, std::string_view name, int flags, std::uint32_t perm) = 0;
  // Removes a resource and everything below it; a missing name is not an error.
  virtual Status RemoveAll(Context& ctx, std::string_view name) = 0;
  virtual Status Rename(Context& ctx, std::string_view old_name, std::string_view new_name) = 0;
  // Follows symbolic links.
  virtual Result<FileStatPtr> Stat(Context& ctx, std::string_view name) = 0;

  // The name a whole-file replacement of `name` must rename over so that a
  // symbolic link stays a link: the link's final target, in this filesystem's
  // namespace. The default keeps `name`; wrappers forward it.
  virtual Result<std::string> ResolveForReplace(Context& ctx, std::string_view name);

  // A pending file that will replace `name` (whose parent must exist), with
  // the permission bits `perm`. The default writes a temporary file beside the
  // name through OpenFile and renames it on commit; a storage that can keep
  // the file unnamed until then should. Wrappers forward it.
  virtual Result<PendingFilePtr> CreatePending(Context& ctx, std::string_view name, std::uint32_t perm);

  // Moves `from` to `to`, replacing whatever `to` holds (a file or a whole
  // tree). `to` loses its old content only once the new content is in place,
  // and the old content is removed after that; a failure leaves both names as
  // they were. The default does it with Stat, Rename and RemoveAll, putting a
  // replaced collection aside under a temporary name first; a storage that can
  // swap two names atomically should. Wrappers forward it.
  virtual Status Replace(Context& ctx, std::string_view from, std::string_view to);
};

}  // namespace quillon::webdav
