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

// The base name of a local path, as stat results report it ("/" for "/").
std::string_view localBaseName(std::string_view path);

// An open file descriptor. Directory listings read the descriptor with
// getdents64 and lstat each entry relative to it, so they report links as links.
class localFile final : public webdav::EngineFile {
 public:
  // Takes ownership of `fd`. `path` is the local path it was opened by.
  localFile(int fd, std::string path, bool noSniff);
  ~localFile() override;
  localFile(const localFile&) = delete;
  localFile& operator=(const localFile&) = delete;

  Status Close() override;
  Result<std::size_t> Read(std::span<char> buf) override;
  Result<std::int64_t> Seek(std::int64_t offset, webdav::Whence whence) override;
  Result<std::size_t> Write(std::span<const char> buf) override;
  Result<std::vector<webdav::FileStatPtr>> Readdir(int count) override;
  Result<webdav::FileStatPtr> Stat() override;
  int NativeHandle() const override { return fd_; }

 private:
  Error errnoError(std::string_view op, int errnum) const;
  // Refills the getdents buffer; false at the end of the directory.
  Result<bool> fillDirents();

  int fd_;
  std::string path_;
  bool noSniff_;
  // Directory listing state.
  std::vector<char> dirents_;
  std::size_t direntPos_ = 0;
  std::size_t direntLen_ = 0;
  bool direntsDone_ = false;
};

}  // namespace quillon::storage
