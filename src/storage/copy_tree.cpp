#include "storage/copy_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "webdav/temporary_name.h"

namespace quillon::storage {
namespace {

// One copy_file_range call moves at most this much, so that a huge file does
// not tie up one call.
constexpr std::size_t kCopyChunk = 16u << 20;
// The buffer of the read/write loop, where copy_file_range cannot help.
constexpr std::size_t kCopyBuffer = 128u << 10;
// Random temporary names practically never clash; a few tries rule out an
// unlucky one without looping on a directory that refuses every name.
constexpr int kTemporaryAttempts = 4;

using Identity = std::pair<dev_t, ino_t>;

Error sysError(std::string_view op, const std::string& path, int err) {
  std::string context(op);
  context += ' ';
  context += path;
  return Error::FromErrno(err, context);
}

std::string parentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string join(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

class fdCloser {
 public:
  explicit fdCloser(int fd) : fd_(fd) {}
  ~fdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  fdCloser(const fdCloser&) = delete;
  fdCloser& operator=(const fdCloser&) = delete;
  // Closes now; the close's errno, or 0.
  int close() {
    const int fd = std::exchange(fd_, -1);
    if (fd < 0 || ::close(fd) == 0 || errno == EINTR) return 0;
    return errno;
  }

 private:
  int fd_;
};

int openRetry(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Streams everything from `in` to `out`, both at their current offsets.
Status copyData(int in, int out, const std::string& source, const std::string& destination) {
  for (;;) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kCopyChunk, 0);
    if (n > 0) continue;
    if (n == 0) return {};
    if (errno == EINTR) continue;
    // Kernels and file systems that cannot (EXDEV between some file systems,
    // EINVAL or EOPNOTSUPP for special files, ENOSYS when missing) leave the
    // rest to the plain loop, which carries on from the offsets reached.
    if (errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP || errno == ENOSYS) break;
    return Fail(sysError("copy to", destination, errno));
  }
  std::unique_ptr<char[]> buf(new char[kCopyBuffer]);
  for (;;) {
    const ssize_t n = ::read(in, buf.get(), kCopyBuffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(sysError("read", source, errno));
    }
    if (n == 0) return {};
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buf.get() + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return Fail(sysError("write", destination, errno));
      }
      done += w;
    }
  }
}

// copyRegularFile with the creation mode given.
Status copyFile(const std::string& source, const std::string& destination, mode_t mode) {
  const int in = openRetry(source.c_str(), O_RDONLY | O_NOFOLLOW);
  if (in < 0) return Fail(sysError("open", source, errno));
  fdCloser inCloser(in);
  const int out = openRetry(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
  if (out < 0) return Fail(sysError("create", destination, errno));
  fdCloser outCloser(out);

  std::vector<Error> failures;
  if (auto ok = copyData(in, out, source, destination); !ok) failures.push_back(std::move(ok.error()));
  if (const int err = outCloser.close(); err != 0) failures.push_back(sysError("close", destination, err));
  if (const int err = inCloser.close(); err != 0) failures.push_back(sysError("close", source, err));
  if (failures.empty()) return {};
  ::unlink(destination.c_str());
  // The first failure stays the cause, so its kind and errno are what callers
  // test; the later ones lead the message.
  Error combined = std::move(failures.front());
  for (std::size_t i = 1; i < failures.size(); ++i) combined = Error::Wrap(failures[i].message(), std::move(combined));
  return Fail(std::move(combined));
}

// The names in directory `path`, without "." and "..", ascending.
Result<std::vector<std::string>> sortedNames(const std::string& path) {
  const int fd = openRetry(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd < 0) return Fail(sysError("open", path, errno));
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int err = errno;
    ::close(fd);
    return Fail(sysError("open", path, err));
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) break;
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return Fail(sysError("readdir", path, err));
  std::sort(names.begin(), names.end());
  return names;
}

Result<std::string> readLink(const std::string& path) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return Fail(sysError("readlink", path, errno));
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

Status copyEntry(const std::string& source, const std::string& destination, const struct stat& st,
                 std::set<Identity>& entered) {
  if (S_ISLNK(st.st_mode)) {
    auto target = readLink(source);
    if (!target) return Fail(std::move(target.error()));
    if (::symlink(target->c_str(), destination.c_str()) != 0) return Fail(sysError("symlink", destination, errno));
    return {};
  }
  // Private until copyMetadata gives each entry its own bits: a file that is
  // its owner's alone must not be readable by others while it is copied.
  if (S_ISREG(st.st_mode)) return copyFile(source, destination, 0600);
  if (!S_ISDIR(st.st_mode)) {
    return Fail(ErrorKind::kInvalidArgument, "cannot copy " + source + ": not a file, directory or link");
  }
  if (!entered.insert({st.st_dev, st.st_ino}).second) {
    return Fail(sysError("copy", source, ELOOP));
  }
  if (::mkdir(destination.c_str(), 0700) != 0) return Fail(sysError("mkdir", destination, errno));
  auto names = sortedNames(source);
  if (!names) return Fail(std::move(names.error()));
  for (const auto& name : *names) {
    const std::string from = join(source, name);
    struct stat child {};
    if (::lstat(from.c_str(), &child) != 0) {
      if (errno == ENOENT) continue;  // removed since the listing
      return Fail(sysError("lstat", from, errno));
    }
    if (auto ok = copyEntry(from, join(destination, name), child, entered); !ok) return ok;
  }
  return {};
}

Status metadataOf(const std::string& source, const std::string& destination, const struct stat& st,
                  std::set<Identity>& entered) {
  if (S_ISLNK(st.st_mode)) return {};
  if (::chmod(destination.c_str(), st.st_mode & 0777) != 0) return Fail(sysError("chmod", destination, errno));
  const timespec times[2] = {st.st_mtim, st.st_mtim};
  if (::utimensat(AT_FDCWD, destination.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    return Fail(sysError("utimes", destination, errno));
  }
  if (!S_ISDIR(st.st_mode)) return {};
  if (!entered.insert({st.st_dev, st.st_ino}).second) return Fail(sysError("copy", source, ELOOP));
  auto names = sortedNames(source);
  if (!names) return Fail(std::move(names.error()));
  for (const auto& name : *names) {
    const std::string from = join(source, name);
    struct stat child {};
    if (::lstat(from.c_str(), &child) != 0) return Fail(sysError("lstat", from, errno));
    if (auto ok = metadataOf(from, join(destination, name), child, entered); !ok) return ok;
  }
  return {};
}

// Makes everything written to the file system of `path` durable: one syncfs
// covers a copied tree's data, metadata and directory entries, where fsync
// would have to open every entry (and could not open one that its new
// permission bits forbid).
Status syncFileSystemOf(const std::string& path) {
  const int fd = openRetry(path.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return Fail(sysError("open", path, errno));
  fdCloser closer(fd);
  if (::syncfs(fd) != 0) return Fail(sysError("sync", path, errno));
  return {};
}

Status removeTreeAt(int parentFd, const char* name, const std::string& path);

// Removes everything inside the open directory `fd`; keeps going past
// failures and reports the first.
Status removeEntries(int fd, const std::string& path) {
  std::vector<std::string> names;
  std::vector<char> buf(16 * 1024);
  for (;;) {
    ssize_t n = ::getdents64(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Error::FromErrno(errno, "readdirent " + path));
    }
    if (n == 0) break;
    for (std::size_t pos = 0; pos < static_cast<std::size_t>(n);) {
      const char* record = buf.data() + pos;
      unsigned short reclen = 0;
      std::memcpy(&reclen, record + offsetof(struct dirent64, d_reclen), sizeof reclen);
      if (reclen == 0) return Fail(Error::FromErrno(EIO, "readdirent " + path));
      pos += reclen;
      const char* entry = record + offsetof(struct dirent64, d_name);
      if (std::strcmp(entry, ".") == 0 || std::strcmp(entry, "..") == 0) continue;
      names.emplace_back(entry);
    }
  }
  Status first;
  for (const auto& entry : names) {
    Status s = removeTreeAt(fd, entry.c_str(), path + "/" + entry);
    if (!s && first) first = std::move(s);
  }
  return first;
}

// Removes `name` below `parentFd` and, for a directory, everything in it.
// Links are removed, never followed.
Status removeTreeAt(int parentFd, const char* name, const std::string& path) {
  if (::unlinkat(parentFd, name, 0) == 0 || errno == ENOENT) return {};
  int unlinkErr = errno;
  if (unlinkErr != EISDIR && unlinkErr != EPERM) return Fail(Error::FromErrno(unlinkErr, "unlinkat " + path));
  int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    // Not a directory after all: the unlink failure stands.
    if (errno == ENOTDIR || errno == ELOOP) return Fail(Error::FromErrno(unlinkErr, "unlinkat " + path));
    return Fail(Error::FromErrno(errno, "open " + path));
  }
  Status inner;
  // Entries created while the directory is emptied make rmdir fail with
  // ENOTEMPTY; a few more passes catch them.
  for (int pass = 0; pass < 3; ++pass) {
    inner = removeEntries(fd, path);
    if (!inner) break;
    if (::unlinkat(parentFd, name, AT_REMOVEDIR) == 0 || errno == ENOENT) {
      ::close(fd);
      return {};
    }
    if (errno != ENOTEMPTY && errno != EEXIST) {
      inner = Fail(Error::FromErrno(errno, "unlinkat " + path));
      break;
    }
    ::lseek(fd, 0, SEEK_SET);
    inner = Fail(Error::FromErrno(ENOTEMPTY, "unlinkat " + path));
  }
  ::close(fd);
  return inner;
}

// A fresh temporary path beside `path`, not yet created.
std::string besidePath(const std::string& path, webdav::TemporaryKind kind) {
  return join(parentOf(path), webdav::TemporaryName(kind));
}

bool renameTaken(int err) { return err == EEXIST || err == ENOTEMPTY; }

// Renames `from` to a fresh temporary name beside `near`; its path.
Result<std::string> renameAside(const std::string& from, const std::string& near, webdav::TemporaryKind kind) {
  for (int attempt = 0;; ++attempt) {
    std::string temp = besidePath(near, kind);
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, temp.c_str(), RENAME_NOREPLACE) == 0) return temp;
    int err = errno;
    // File systems without RENAME_NOREPLACE: a name nobody has is as good.
    if (err == EINVAL) {
      struct stat st {};
      if (::lstat(temp.c_str(), &st) != 0 && errno == ENOENT && ::rename(from.c_str(), temp.c_str()) == 0) {
        return temp;
      }
      err = errno;
    }
    if (!renameTaken(err) || attempt + 1 == kTemporaryAttempts) {
      return Fail(sysError("rename " + from, temp, err));
    }
  }
}

}  // namespace

bool isCrossDeviceError(const Error& e) { return e.sys_errno() == EXDEV; }

Status copyRegularFile(const std::string& source, const std::string& destination) {
  return copyFile(source, destination, 0600);
}

Status copyMetadata(const std::string& source, const std::string& destination) {
  struct stat st {};
  if (::lstat(source.c_str(), &st) != 0) return Fail(sysError("lstat", source, errno));
  std::set<Identity> entered;
  return metadataOf(source, destination, st, entered);
}

Status copyTree(const std::string& source, const std::string& destination) {
  struct stat st {};
  if (::lstat(source.c_str(), &st) != 0) return Fail(sysError("lstat", source, errno));
  std::set<Identity> entered;
  auto ok = copyEntry(source, destination, st, entered);
  if (!ok) (void)removeTree(destination);
  return ok;
}

Status removeTree(const std::string& path) { return removeTreeAt(AT_FDCWD, path.c_str(), path); }

Result<std::string> copyBeside(const std::string& source, const std::string& destination) {
  struct stat st {};
  if (::lstat(source.c_str(), &st) != 0) return Fail(sysError("lstat", source, errno));
  std::string temp;
  Status copied;
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    temp = besidePath(destination, webdav::TemporaryKind::kMove);
    copied = S_ISREG(st.st_mode) ? copyRegularFile(source, temp) : copyTree(source, temp);
    if (copied || !copied.error().Is(ErrorKind::kAlreadyExists)) break;
    // Only a clash on the temporary name itself is worth another try.
    struct stat clash {};
    if (::lstat(temp.c_str(), &clash) != 0) break;
  }
  if (!copied) return Fail(std::move(copied.error()));
  Status ok = copyMetadata(source, temp);
  if (ok) ok = syncFileSystemOf(parentOf(temp));
  if (!ok) {
    (void)removeTree(temp);
    return Fail(std::move(ok.error()));
  }
  return temp;
}

Status renameAcrossMount(const std::string& source, const std::string& destination) {
  auto temp = copyBeside(source, destination);
  if (!temp) return Fail(std::move(temp.error()));
  if (::rename(temp->c_str(), destination.c_str()) != 0) {
    const int err = errno;
    (void)removeTree(*temp);
    return Fail(sysError("rename " + source, destination, err));
  }
  // The copy holds the name for good before the original goes.
  if (auto ok = syncFileSystemOf(parentOf(destination)); !ok) return ok;
  return removeTree(source);
}

Status moveLocal(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  if (errno != EXDEV) return Fail(sysError("rename " + from, to, errno));
  return renameAcrossMount(from, to);
}

Status replaceLocal(const std::string& from, const std::string& to) {
  struct stat old {};
  if (::lstat(to.c_str(), &old) != 0) {
    if (errno == ENOENT) return moveLocal(from, to);
    return Fail(sysError("lstat", to, errno));
  }
  struct stat moving {};
  if (::lstat(from.c_str(), &moving) != 0) return Fail(sysError("lstat", from, errno));
  // A rename replaces a non-directory by a non-directory in one step.
  if (!S_ISDIR(old.st_mode) && !S_ISDIR(moving.st_mode)) return moveLocal(from, to);

  // A directory is involved: the new content comes beside `to` first (moved
  // there, or copied from another device), then takes the name.
  bool copied = false;
  auto beside = renameAside(from, to, webdav::TemporaryKind::kMove);
  if (!beside && isCrossDeviceError(beside.error())) {
    beside = copyBeside(from, to);
    copied = true;
  }
  if (!beside) return Fail(std::move(beside.error()));
  // Puts the new content back where it came from.
  auto undo = [&] {
    if (copied) {
      (void)removeTree(*beside);
    } else {
      (void)::rename(beside->c_str(), from.c_str());
    }
  };

  std::string oldContent = *beside;
  if (::renameat2(AT_FDCWD, beside->c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) != 0) {
    const int err = errno;
    // EINVAL: the file system cannot swap. Then the old content steps aside
    // for a moment, and comes back if the new cannot take its place.
    if (err != EINVAL) {
      undo();
      return Fail(sysError("exchange " + from, to, err));
    }
    auto aside = renameAside(to, to, webdav::TemporaryKind::kOld);
    if (!aside) {
      undo();
      return Fail(std::move(aside.error()));
    }
    if (::rename(beside->c_str(), to.c_str()) != 0) {
      const int renameErr = errno;
      (void)::rename(aside->c_str(), to.c_str());
      undo();
      return Fail(sysError("rename " + from, to, renameErr));
    }
    oldContent = *aside;
  }
  if (copied) {
    // The copy holds the name for good before the original goes.
    if (auto ok = syncFileSystemOf(parentOf(to)); !ok) {
      (void)removeTree(oldContent);
      return ok;
    }
  }
  // The replacement is done; a failure to remove the old content leaves only
  // a hidden temporary.
  (void)removeTree(oldContent);
  if (copied) return removeTree(from);
  return {};
}

}  // namespace quillon::storage
