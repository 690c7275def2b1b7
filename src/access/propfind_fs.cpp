#include "access/propfind_fs.h"

#include <fcntl.h>

#include <utility>

#include "access/member_path.h"

namespace quillon::access {
namespace {

// Only a regular file or a collection is remembered: for a link, a device or
// a pipe the listing describes the entry itself, while Stat follows or
// interprets it.
bool cacheable(const webdav::FileStat& st) {
  const std::uint32_t type = st.mode & webdav::kModeType;
  return type == 0 || type == webdav::kModeDir;
}

// One open of a propfindFS. Opened for real (`wrapped_` set), or deferred:
// then it holds the listed FileStat and opens the member only when asked for
// more than Stat.
class propfindFile final : public webdav::EngineFile {
 public:
  propfindFile(webdav::EngineFilePtr wrapped, std::string name, std::shared_ptr<statCache> infos)
      : wrapped_(std::move(wrapped)), name_(std::move(name)), infos_(std::move(infos)) {}
  propfindFile(webdav::Context& ctx, std::shared_ptr<webdav::EngineFileSystem> fs, std::string name,
               webdav::FileStatPtr listed, std::shared_ptr<statCache> infos)
      : name_(std::move(name)), infos_(std::move(infos)), ctx_(&ctx), fs_(std::move(fs)), listed_(std::move(listed)) {}

  Status Close() override {
    if (wrapped_) return wrapped_->Close();
    if (closed_) return Fail(ErrorKind::kInvalidArgument, "close " + name_ + ": file already closed");
    closed_ = true;  // never opened: nothing to release
    return {};
  }
  Result<std::size_t> Read(std::span<char> buf) override {
    if (auto ok = materialize(); !ok) return Fail(std::move(ok.error()));
    return wrapped_->Read(buf);
  }
  Result<std::int64_t> Seek(std::int64_t offset, webdav::Whence whence) override {
    if (auto ok = materialize(); !ok) return Fail(std::move(ok.error()));
    return wrapped_->Seek(offset, whence);
  }
  Result<std::size_t> Write(std::span<const char> buf) override {
    if (auto ok = materialize(); !ok) return Fail(std::move(ok.error()));
    return wrapped_->Write(buf);
  }
  int NativeHandle() const override {
    if (!materialize()) return -1;
    return wrapped_->NativeHandle();
  }

  Result<std::vector<webdav::FileStatPtr>> Readdir(int count) override {
    if (auto ok = materialize(); !ok) return Fail(std::move(ok.error()));
    auto entries = wrapped_->Readdir(count);
    if (entries && !entries->empty()) {
      memberPaths paths(name_);
      for (const auto& entry : *entries) {
        if (cacheable(*entry)) (*infos_)[std::string(paths.of(entry->name))] = entry;
      }
    }
    return entries;
  }

  // The listed FileStat of this member, handed out once: the member is being
  // handled now, so its entry is no longer needed.
  Result<webdav::FileStatPtr> Stat() override {
    if (auto it = infos_->find(name_); it != infos_->end()) {
      webdav::FileStatPtr st = std::move(it->second);
      infos_->erase(it);
      return st;
    }
    if (wrapped_) return wrapped_->Stat();
    if (closed_) return Fail(ErrorKind::kInvalidArgument, "stat " + name_ + ": file already closed");
    return listed_;
  }

 private:
  // Opens a deferred member; it must still be the object that was listed, so
  // that content never comes from another file than the one reported.
  Status materialize() const {
    if (wrapped_) return {};
    if (closed_) return Fail(ErrorKind::kInvalidArgument, "open " + name_ + ": file already closed");
    auto opened = fs_->OpenFile(*ctx_, name_, O_RDONLY, 0);
    if (!opened) return Fail(std::move(opened.error()));
    if (listed_->sys.valid) {
      auto now = (*opened)->Stat();
      if (!now) {
        (void)(*opened)->Close();
        return Fail(std::move(now.error()));
      }
      if ((*now)->sys.device != listed_->sys.device || (*now)->sys.inode != listed_->sys.inode) {
        (void)(*opened)->Close();
        return Fail(ErrorKind::kNotFound, "open " + name_ + ": replaced since it was listed");
      }
    }
    wrapped_ = std::move(*opened);
    return {};
  }

  mutable webdav::EngineFilePtr wrapped_;
  std::string name_;  // as given to OpenFile
  std::shared_ptr<statCache> infos_;
  // Deferred opens only.
  webdav::Context* ctx_ = nullptr;
  std::shared_ptr<webdav::EngineFileSystem> fs_;
  webdav::FileStatPtr listed_;
  bool closed_ = false;
};

}  // namespace

propfindFS::propfindFS(std::shared_ptr<webdav::EngineFileSystem> wrapped)
    : wrapped_(std::move(wrapped)), infos_(std::make_shared<statCache>()) {}

Result<webdav::FileStatPtr> propfindFS::Stat(webdav::Context& ctx, std::string_view name) {
  if (auto it = infos_->find(name); it != infos_->end()) return it->second;
  return wrapped_->Stat(ctx, name);
}

Result<webdav::EngineFilePtr> propfindFS::OpenFile(webdav::Context& ctx, std::string_view name, int flags,
                                                   std::uint32_t perm) {
  if (flags == (O_RDONLY | webdav::kOpenDeferrable)) {
    if (auto it = infos_->find(name); it != infos_->end() && it->second->sys.readable) {
      return std::make_unique<propfindFile>(ctx, wrapped_, std::string(name), it->second, infos_);
    }
  }
  auto opened = wrapped_->OpenFile(ctx, name, flags, perm);
  if (!opened) return Fail(std::move(opened.error()));
  return std::make_unique<propfindFile>(std::move(*opened), std::string(name), infos_);
}

Status propfindFS::Mkdir(webdav::Context& ctx, std::string_view name, std::uint32_t perm) {
  infos_->clear();
  return wrapped_->Mkdir(ctx, name, perm);
}

Status propfindFS::RemoveAll(webdav::Context& ctx, std::string_view name) {
  infos_->clear();
  return wrapped_->RemoveAll(ctx, name);
}

Status propfindFS::Rename(webdav::Context& ctx, std::string_view old_name, std::string_view new_name) {
  infos_->clear();
  return wrapped_->Rename(ctx, old_name, new_name);
}

Status propfindFS::Replace(webdav::Context& ctx, std::string_view from, std::string_view to) {
  infos_->clear();
  return wrapped_->Replace(ctx, from, to);
}

Result<webdav::PendingFilePtr> propfindFS::CreatePending(webdav::Context& ctx, std::string_view name,
                                                         std::uint32_t perm) {
  // The commit changes the name; nothing listed before it may answer after.
  infos_->clear();
  return wrapped_->CreatePending(ctx, name, perm);
}

Result<std::string> propfindFS::ResolveForReplace(webdav::Context& ctx, std::string_view name) {
  return wrapped_->ResolveForReplace(ctx, name);
}

}  // namespace quillon::access
