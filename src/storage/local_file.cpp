/*
 * Wraps a local file descriptor as the engine's file, and turns stat results into the engine's
 * FileStat with its own mode bits. Reads, writes and seeks go straight to the descriptor and retry
 * on EINTR. Listings parse getdents64 records from one reused buffer and lstat each entry relative
 * to the descriptor. A deferred file holds only a stat snapshot: Stat answers from it, and the
 * first call that needs content goes through materialize. materialize opens the path and fails if
 * the device or inode differs from the snapshot. Seek clears the listing buffer, so a rewind
 * rereads entries from the kernel.
 */
#include "storage/local_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "storage/nosniff.h"
#include "webdav/temporary_name.h"

namespace quillon::storage {
namespace {

// Big enough for a few hundred entries per getdents64 call.
constexpr std::size_t kDirentBufferSize = 32 * 1024;


// Keeps the permission bits and adds at most one engine type flag: a regular file adds none, and
// any kind not listed becomes irregular. For example, a directory with mode 0755 keeps 0755 and
// gains kModeDir.
std::uint32_t modeBits(mode_t m) {
  std::uint32_t mode = static_cast<std::uint32_t>(m) & webdav::kModePerm;
  switch (m & S_IFMT) {
    case S_IFDIR: mode |= webdav::kModeDir; break;
    case S_IFLNK: mode |= webdav::kModeSymlink; break;
    case S_IFBLK:
    case S_IFCHR: mode |= webdav::kModeDevice; break;
    case S_IFIFO: mode |= webdav::kModeNamedPipe; break;
    case S_IFSOCK: mode |= webdav::kModeSocket; break;
    case S_IFREG: break;
    default: mode |= webdav::kModeIrregular; break;
  }
  return mode;
}

void fillFileStat(webdav::FileStat& fs, std::string_view name, const struct stat& st) {
  fs.name.assign(name);
  fs.size = static_cast<std::int64_t>(st.st_size);
  fs.mode = modeBits(st.st_mode);
  // Seconds and nanoseconds are summed before the cast, so sub-second precision survives down to
  // the engine clock's resolution; duration_cast truncates anything finer.
  fs.modified = webdav::Clock::time_point(std::chrono::duration_cast<webdav::Clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  fs.is_dir = S_ISDIR(st.st_mode);
  // Device, inode and the readability judgement all come from this same stat, so they describe the
  // same file as the size and mode above.
  fs.sys = webdav::PlatformData{st.st_dev, st.st_ino, true, readableByUs(st)};
}

}  // namespace

bool readableByUs(const struct stat& st) {
  struct Ids {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
  };
  // quillon never changes its credentials, so they are read once.
  static const Ids ids = [] {
    // A function-local static is initialized once, and thread-safely, on the first call; every
    // later call reuses these ids.
    Ids i{::geteuid(), ::getegid(), {}};
    // Calling getgroups with zero only asks for the count of supplementary groups.
    const int n = ::getgroups(0, nullptr);
    if (n > 0) {
      i.groups.resize(static_cast<std::size_t>(n));
      // The second call may return fewer groups than the first if the list shrank meanwhile; a
      // failure (-1) clamps to zero rather than resizing to a huge size.
      i.groups.resize(static_cast<std::size_t>(std::max(::getgroups(n, i.groups.data()), 0)));
    }
    return i;
  }();
  if (ids.uid == 0) return true;  // root reads past the permission bits
  // As with the kernel, only the first matching class counts: an owner without the user read bit
  // is refused even when the group or other bits would allow reading.
  if (st.st_uid == ids.uid) return (st.st_mode & S_IRUSR) != 0;
  if (st.st_gid == ids.gid || std::find(ids.groups.begin(), ids.groups.end(), st.st_gid) != ids.groups.end()) {
    return (st.st_mode & S_IRGRP) != 0;
  }
  return (st.st_mode & S_IROTH) != 0;
}

// Both branches fill the fields identically; only the dynamic type differs, which decides how the
// content type is answered.
webdav::FileStatPtr makeFileStat(std::string_view name, const struct stat& st, bool noSniff) {
  if (noSniff) {
    auto fs = std::make_shared<noSniffFileInfo>();
    fillFileStat(*fs, name, st);
    return fs;
  }
  auto fs = std::make_shared<webdav::FileStat>();
  fillFileStat(*fs, name, st);
  return fs;
}

// Trailing slashes go first, so "/a/b/" gives "b" and "///" shrinks to "/" and returns it. A path
// with no slash comes back whole.
std::string_view localBaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return path;
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

localFile::localFile(int fd, std::string path, bool noSniff) : fd_(fd), path_(std::move(path)), noSniff_(noSniff) {}

// No descriptor yet (fd_ is -1); the snapshot stands in until materialize opens the path.
localFile::localFile(std::string path, const struct stat& st, bool noSniff)
    : fd_(-1), path_(std::move(path)), noSniff_(noSniff), deferred_(true), snapshot_(st) {}

localFile::~localFile() {
  if (fd_ >= 0) ::close(fd_);
}

Error localFile::errnoError(std::string_view op, int errnum) const {
  std::string context;
  context.reserve(op.size() + 1 + path_.size());
  context.append(op).append(" ").append(path_);
  return Error::FromErrno(errnum, context);
}

// materialize is const so that NativeHandle can call it; it changes only the mutable fd_ and
// deferred_. O_DIRECTORY makes the open fail when a directory snapshot now names something else.
Status localFile::materialize() const {
  if (!deferred_) return {};
  const int flags = O_RDONLY | O_CLOEXEC | (S_ISDIR(snapshot_.st_mode) ? O_DIRECTORY : 0);
  int fd;
  do {
    fd = ::open(path_.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(errnoError("open", errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return Fail(errnoError("stat", err));
  }
  // The path may have been replaced since the lookup; comparing device and inode keeps the content
  // tied to the file the snapshot described.
  if (st.st_dev != snapshot_.st_dev || st.st_ino != snapshot_.st_ino) {
    ::close(fd);
    return Fail(Error::FromErrno(ENOENT, "open " + path_ + " (replaced since it was looked up)"));
  }
  fd_ = fd;
  deferred_ = false;
  return {};
}

int localFile::NativeHandle() const {
  // A failed open is reported only as -1; the error itself is dropped here.
  if (!materialize()) return -1;
  return fd_;
}

Status localFile::Close() {
  if (deferred_) {
    deferred_ = false;  // never opened: nothing to release, and later calls fail
    return {};
  }
  // A second Close, or a Close after a deferred Close, finds no descriptor and reports EBADF.
  if (fd_ < 0) return Fail(Error::FromErrno(EBADF, "close " + path_));
  int fd = fd_;
  fd_ = -1;
  // The descriptor is gone even when close reports an error; never retry.
  if (::close(fd) != 0 && errno != EINTR) return Fail(errnoError("close", errno));
  return {};
}

Result<std::size_t> localFile::Read(std::span<char> buf) {
  if (auto ok = materialize(); !ok) return Fail(std::move(ok.error()));
  for (;;) {
    ssize_t n = ::read(fd_, buf.data(), buf.size());
    // Zero is returned as is, which means end of file for a regular file.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return Fail(errnoError("read", errno));
  }
}

Result<std::int64_t> localFile::Seek(std::int64_t offset, webdav::Whence whence) {
  if (auto ok = materialize(); !ok) return Fail(std::move(ok.error()));
  // Any whence other than start or current maps to SEEK_END.
  int how = whence == webdav::Whence::kStart ? SEEK_SET : whence == webdav::Whence::kCurrent ? SEEK_CUR : SEEK_END;
  off_t pos = ::lseek(fd_, static_cast<off_t>(offset), how);
  if (pos < 0) return Fail(errnoError("seek", errno));
  // A directory read again from the start must not replay buffered entries.
  direntPos_ = direntLen_ = 0;
  direntsDone_ = false;
  return static_cast<std::int64_t>(pos);
}

Result<std::size_t> localFile::Write(std::span<const char> buf) {
  if (auto ok = materialize(); !ok) return Fail(std::move(ok.error()));
  std::size_t done = 0;
  // Partial writes continue from where they stopped until the whole buffer is written or a
  // non-EINTR error occurs.
  while (done < buf.size()) {
    ssize_t n = ::write(fd_, buf.data() + done, buf.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(errnoError("write", errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// The 32 KiB buffer is allocated on the first listing only. Each refill overwrites it and rewinds
// direntPos_. After a zero return, direntsDone_ stops further getdents64 calls until Seek clears
// it.
Result<bool> localFile::fillDirents() {
  if (direntsDone_) return false;
  if (dirents_.empty()) dirents_.resize(kDirentBufferSize);
  for (;;) {
    ssize_t n = ::getdents64(fd_, dirents_.data(), dirents_.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(errnoError("readdirent", errno));
    }
    direntPos_ = 0;
    direntLen_ = static_cast<std::size_t>(n);
    if (n == 0) {
      direntsDone_ = true;
      return false;
    }
    return true;
  }
}

Result<std::vector<webdav::FileStatPtr>> localFile::Readdir(int count) {
  if (auto ok = materialize(); !ok) return Fail(std::move(ok.error()));
  std::vector<webdav::FileStatPtr> out;
  // The reservation is capped at 1024, so a huge count does not preallocate memory it may never
  // use.
  if (count > 0) out.reserve(static_cast<std::size_t>(std::min(count, 1024)));
  // A count of zero or less reads until the directory ends.
  while (count <= 0 || out.size() < static_cast<std::size_t>(count)) {
    if (direntPos_ >= direntLen_) {
      auto more = fillDirents();
      if (!more) return Fail(std::move(more.error()));
      if (!*more) break;
    }
    // Records are read field by field: the last one may be shorter than a
    // whole struct dirent64.
    const char* record = dirents_.data() + direntPos_;
    unsigned short reclen = 0;
    std::memcpy(&reclen, record + offsetof(struct dirent64, d_reclen), sizeof reclen);
    // A zero record length would never advance direntPos_ and the loop would spin, so the buffer
    // is treated as corrupt.
    if (reclen == 0) return Fail(errnoError("readdirent", EIO));
    direntPos_ += reclen;
    const char* name = record + offsetof(struct dirent64, d_name);
    // Skips "." and ".." only, not other names starting with a dot.
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    // The server's own temporaries are nobody's business, whatever lists them.
    if (name[0] == '.' && webdav::IsTemporaryName(name)) continue;
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW reports a link as a link. The lookup is relative to fd_, so it stays
    // inside the opened directory even if path_ now names something else.
    if (::fstatat(fd_, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // removed since the listing was read
      return Fail(Error::FromErrno(errno, "lstat " + path_ + "/" + name));
    }
    out.push_back(makeFileStat(name, st, noSniff_));
  }
  // With count > 0, an exhausted directory reports end-of-data; with count <= 0, an empty vector
  // is a normal result.
  if (count > 0 && out.empty()) return Fail(ErrorKind::kEndOfData);
  return out;
}

Result<webdav::FileStatPtr> localFile::Stat() {
  // A deferred file answers from its snapshot without any system call. Once Close has run, fd_ is
  // -1 and the fstat below fails.
  if (deferred_) return makeFileStat(localBaseName(path_), snapshot_, noSniff_);
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return Fail(errnoError("stat", errno));
  return makeFileStat(localBaseName(path_), st, noSniff_);
}

}  // namespace quillon::storage
