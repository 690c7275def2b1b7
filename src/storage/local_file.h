#pragma once

// Files of the local file system as the engine sees them.

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include "webdav/filesystem.h"

namespace quillon::storage {

// The engine's view of a stat(2) result. With `noSniff`, the result answers its
// content type from its name (a noSniffFileInfo).
webdav::FileStatPtr makeFileStat(std::string_view name, const struct stat& st, bool noSniff);

// Whether open(2) for reading would pass the permission bits of `st`, judged
// from our effective ids as the kernel does without ACLs. A file that only an
// ACL or a security module keeps us from reading is taken as readable; its
// content then fails at the first read instead of at the open.
bool readableByUs(const struct stat& st);

// The base name of a local path, as stat results report it ("/" for "/").
std::string_view localBaseName(std::string_view path);

// An open file descriptor. Directory listings read the descriptor with
// getdents64 and lstat each entry relative to it, so they report links as links.
//
// A deferred localFile holds no descriptor yet, only the stat(2) result its
// path had when it was "opened": Stat answers from it, and the first Read,
// Seek, Write, Readdir or NativeHandle opens the path for reading. That open
// must find the same file (device and inode) or it fails, so the content never
// belongs to another file than the one Stat described.
class localFile final : public webdav::EngineFile {
 public:
  // Takes ownership of `fd`. `path` is the local path it was opened by.
  localFile(int fd, std::string path, bool noSniff);
  // A deferred file for a regular file or directory that `st` describes.
  localFile(std::string path, const struct stat& st, bool noSniff);
  ~localFile() override;
  localFile(const localFile&) = delete;
  localFile& operator=(const localFile&) = delete;

  Status Close() override;
  Result<std::size_t> Read(std::span<char> buf) override;
  Result<std::int64_t> Seek(std::int64_t offset, webdav::Whence whence) override;
  Result<std::size_t> Write(std::span<const char> buf) override;
  Result<std::vector<webdav::FileStatPtr>> Readdir(int count) override;
  Result<webdav::FileStatPtr> Stat() override;
  // Opens a deferred file first; -1 when that fails.
  int NativeHandle() const override;

  bool deferred() const { return deferred_; }

 private:
  Error errnoError(std::string_view op, int errnum) const;
  // Opens a deferred file; a no-op for an open (or closed) one.
  Status materialize() const;
  // Refills the getdents buffer; false at the end of the directory.
  Result<bool> fillDirents();

  mutable int fd_;
  std::string path_;
  bool noSniff_;
  // Not opened yet; snapshot_ is what Stat answers until then.
  mutable bool deferred_ = false;
  struct stat snapshot_ {};
  // Directory listing state.
  std::vector<char> dirents_;
  std::size_t direntPos_ = 0;
  std::size_t direntLen_ = 0;
  bool direntsDone_ = false;
};

}  // namespace quillon::storage
