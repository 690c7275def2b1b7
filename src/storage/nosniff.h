#pragma once

// Wrappers that let every reported file answer its media type from its name,
// so that no file is opened and read just to guess its type.

#include <string>

#include "webdav/filesystem.h"

namespace quillon::storage {

class noSniffFileInfo final : public webdav::FileStat {
 public:
  noSniffFileInfo() = default;
  explicit noSniffFileInfo(const webdav::FileStat& wrapped) : webdav::FileStat(wrapped) {}

  // The type registered for the name's extension, else
  // "application/octet-stream". Never fails and never reads the file.
  Result<std::string> ContentType(webdav::Context& ctx) const override;
};

// `stat` wrapped as a noSniffFileInfo (itself when it is one already).
webdav::FileStatPtr wrapNoSniff(webdav::FileStatPtr stat);

class noSniffFile final : public webdav::EngineFile {
 public:
  explicit noSniffFile(webdav::EngineFilePtr wrapped) : wrapped_(std::move(wrapped)) {}

  Status Close() override { return wrapped_->Close(); }
  Result<std::size_t> Read(std::span<char> buf) override { return wrapped_->Read(buf); }
  Result<std::int64_t> Seek(std::int64_t offset, webdav::Whence whence) override {
    return wrapped_->Seek(offset, whence);
  }
  Result<std::size_t> Write(std::span<const char> buf) override { return wrapped_->Write(buf); }
  // Entries come back wrapped, in order; a failure drops them all.
  Result<std::vector<webdav::FileStatPtr>> Readdir(int count) override;
  Result<webdav::FileStatPtr> Stat() override;
  int NativeHandle() const override { return wrapped_->NativeHandle(); }

 private:
  webdav::EngineFilePtr wrapped_;
};

}  // namespace quillon::storage
