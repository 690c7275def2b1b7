/*
 * Maps the engine's slash-rooted names onto local paths under one root directory and carries out
 * each filesystem operation there. Every method first runs resolve, and removal, rename, replace
 * and pending creation refuse the root itself. Moves and replacements go to the tree helpers, and
 * opened files are local files, wrapped in a no-sniff file when that flag is set.
 * ResolveForReplace follows a chain of links to find which name inside the root a replacement
 * should target.
 */
#include "storage/dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <ctime>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "storage/copy_tree.h"
#include "storage/local_file.h"
#include "storage/pending_file.h"
#include "storage/nosniff.h"
#include "webdav/path.h"

namespace quillon::storage {
namespace {

// Same bound as the kernel's for following links.
constexpr int kMaxLinkHops = 40;


// The rooted clean form of a name: "/" in front, then cleaned lexically.
std::string cleanRooted(std::string_view name) {
  // An already clean name is returned without being cleaned again.
  if (webdav::IsCleanName(name)) return std::string(name);
  std::string withSlash;
  withSlash.reserve(name.size() + 1);
  withSlash.push_back('/');
  withSlash.append(name);
  // The slash goes on first so the cleaned result is always rooted.
  return cleanLocalPath(withSlash);
}

std::string_view parentOf(std::string_view path) {
  auto slash = path.rfind('/');
  // "a" gives ".", "/a" gives "/", and "/a/b" gives "/a".
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Result<std::string> realPath(const std::string& path) {
  // realpath with a null buffer allocates the result with malloc, so it is released with
  // std::free.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return Fail(Error::FromErrno(errno, "realpath " + path));
  return std::string(real.get());
}

Result<int> openLocal(const std::string& local, int flags, std::uint32_t perm) {
  int fd;
  do {
    fd = ::open(local.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(perm));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(Error::FromErrno(errno, "open " + local));
  return fd;
}

}  // namespace

// The root is cleaned once here, so resolve can compare it with "/", "." and resolved paths
// directly.
Dir::Dir(std::string root, bool noSniff) : root_(cleanLocalPath(root)), noSniff_(noSniff) {}

Result<std::string> Dir::resolve(std::string_view name) const {
  for (const char ch : name) {
    // A NUL would cut the path short at the system call; either character answers not found before
    // the file system is touched.
    if (ch == '\\' || ch == '\0') return Fail(ErrorKind::kNotFound);
  }
  std::string cleaned;
  std::string_view clean = name;
  if (!webdav::IsCleanName(name)) {
    cleaned = cleanRooted(name);
    clean = cleaned;
  }
  // A clean name of one character is "/", the root itself.
  if (clean.size() == 1) return root_;
  if (root_ == "/") return std::string(clean);
  // A relative root drops the leading slash, so "/a/b" becomes "a/b"; any other root is prefixed,
  // so root "/srv" and "/a" give "/srv/a".
  if (root_ == ".") return std::string(clean.substr(1));
  std::string local;
  local.reserve(root_.size() + clean.size());
  local.append(root_).append(clean);
  return local;
}

Status Dir::Mkdir(webdav::Context&, std::string_view name, std::uint32_t perm) {
  auto local = resolve(name);
  if (!local) return Fail(std::move(local.error()));
  if (::mkdir(local->c_str(), static_cast<mode_t>(perm)) != 0) return Fail(Error::FromErrno(errno, "mkdir " + *local));
  return {};
}

Result<webdav::EngineFilePtr> Dir::OpenFile(webdav::Context&, std::string_view name, int flags, std::uint32_t perm) {
  auto local = resolve(name);
  if (!local) return Fail(std::move(local.error()));
  const bool deferrable = (flags & webdav::kOpenDeferrable) != 0;
  // The engine's deferrable bit is stripped before the flags are compared or passed to open.
  flags &= ~webdav::kOpenDeferrable;
  std::unique_ptr<localFile> file;
  if (deferrable && flags == O_RDONLY) {
    struct stat st {};
    if (::stat(local->c_str(), &st) != 0) return Fail(Error::FromErrno(errno, "open " + *local));
    // Readable regular files and directories are built from the stat alone, without a descriptor
    // yet.
    if ((S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) && readableByUs(st)) {
      file = std::make_unique<localFile>(std::move(*local), st, noSniff_);
    } else {
      // Anything else is opened now, so that its open errors surface here as
      // they always did; a named pipe must not block a listing until a writer
      // comes along.
      const int special = S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) ? 0 : O_NONBLOCK;
      auto fd = openLocal(*local, flags | special, perm);
      if (!fd) return Fail(std::move(fd.error()));
      file = std::make_unique<localFile>(*fd, std::move(*local), noSniff_);
    }
  } else {
    auto fd = openLocal(*local, flags, perm);
    if (!fd) return Fail(std::move(fd.error()));
    file = std::make_unique<localFile>(*fd, std::move(*local), noSniff_);
  }
  if (noSniff_) return std::make_unique<noSniffFile>(std::move(file));
  return file;
}

Status Dir::RemoveAll(webdav::Context&, std::string_view name) {
  auto local = resolve(name);
  if (!local) return Fail(std::move(local.error()));
  // resolve maps "/" to the root, so this refuses removing the served directory itself.
  if (*local == root_) return Fail(ErrorKind::kInvalidArgument);
  return removeTree(*local);
}

Status Dir::Rename(webdav::Context&, std::string_view old_name, std::string_view new_name) {
  auto from = resolve(old_name);
  if (!from) return Fail(std::move(from.error()));
  auto to = resolve(new_name);
  if (!to) return Fail(std::move(to.error()));
  if (*from == root_ || *to == root_) return Fail(ErrorKind::kInvalidArgument);
  // A volume mounted below the root makes some renames cross devices; those
  // are copied, synced and then removed.
  return moveLocal(*from, *to);
}

Status Dir::Replace(webdav::Context&, std::string_view from_name, std::string_view to_name) {
  auto from = resolve(from_name);
  if (!from) return Fail(std::move(from.error()));
  auto to = resolve(to_name);
  if (!to) return Fail(std::move(to.error()));
  if (*from == root_ || *to == root_) return Fail(ErrorKind::kInvalidArgument);
  return replaceLocal(*from, *to);
}

Result<webdav::PendingFilePtr> Dir::CreatePending(webdav::Context&, std::string_view name, std::uint32_t perm) {
  auto local = resolve(name);
  if (!local) return Fail(std::move(local.error()));
  if (*local == root_) return Fail(ErrorKind::kInvalidArgument);
  return createPendingFile(*local, perm, noSniff_);
}

Result<webdav::FileStatPtr> Dir::Stat(webdav::Context&, std::string_view name) {
  auto local = resolve(name);
  if (!local) return Fail(std::move(local.error()));
  struct stat st {};
  // stat follows links, so a link reports what it points to.
  if (::stat(local->c_str(), &st) != 0) return Fail(Error::FromErrno(errno, "stat " + *local));
  return makeFileStat(localBaseName(*local), st, noSniff_);
}

Result<std::string> Dir::ResolveForReplace(webdav::Context&, std::string_view name) {
  auto local = resolve(name);
  if (!local) return Fail(std::move(local.error()));
  std::string clean = cleanRooted(name);
  struct stat st {};
  // A name that is not a link, or cannot be inspected, is replaced under its own clean name.
  if (::lstat(local->c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return clean;

  // Follow the chain to its end, which may not exist yet.
  std::string cur = *local;
  for (int hop = 0;; ++hop) {
    // The hop count is checked before each readlink, so at most 40 links are read.
    if (hop == kMaxLinkHops) return Fail(Error::FromErrno(ELOOP, "readlink " + *local));
    char buf[PATH_MAX];
    // readlink does not terminate the text; only its n bytes are used.
    ssize_t n = ::readlink(cur.c_str(), buf, sizeof buf);
    if (n < 0) return Fail(Error::FromErrno(errno, "readlink " + cur));
    std::string_view target(buf, static_cast<std::size_t>(n));
    if (target.starts_with('/')) {
      cur = cleanLocalPath(target);
    } else {
      // A relative target resolves against the link's directory: "../b" from "/srv/a/l" becomes
      // "/srv/b".
      cur = cleanLocalPath(std::string(parentOf(cur)) + "/" + std::string(target));
    }
    if (::lstat(cur.c_str(), &st) != 0) {
      // A missing end is allowed: it is the name the replacement will create.
      if (errno == ENOENT) break;
      return Fail(Error::FromErrno(errno, "lstat " + cur));
    }
    if (!S_ISLNK(st.st_mode)) break;
  }
  if (cur == "/") return clean;

  auto realRoot = realPath(root_);
  if (!realRoot) return Fail(std::move(realRoot.error()));
  // Only the parent is resolved, since the last entry may not exist; a parent of "/" gives "/"
  // plus the base name, not "//".
  auto realParent = realPath(std::string(parentOf(cur)));
  if (!realParent) return Fail(std::move(realParent.error()));
  std::string target = *realParent == "/" ? "" : *realParent;
  target += "/";
  target += localBaseName(cur);
  if (*realRoot == "/") return target;
  // The separator check keeps root "/srv" from matching "/srvx/f"; "/srv/a/f" comes back as
  // "/a/f".
  if (target.size() > realRoot->size() && target.starts_with(*realRoot) && target[realRoot->size()] == '/') {
    return target.substr(realRoot->size());
  }
  // A chain that leaves the root cannot be replaced through this name.
  return Fail(Error(ErrorKind::kNotImplemented, "link target outside the root"));
}

}  // namespace quillon::storage
