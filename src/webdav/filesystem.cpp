#include "webdav/filesystem.h"

#include "webdav/path.h"
#include "webdav/temporary_name.h"

namespace quillon::webdav {
namespace {

// Clashes of random temporary names are next to impossible; a few attempts
// rule out an unlucky one without looping on a directory that refuses all.
constexpr int kTemporaryAttempts = 4;

// A named temporary file beside its target, renamed onto it on commit.
class namedPendingFile final : public PendingFile {
 public:
  namedPendingFile(EngineFileSystem& fs, Context& ctx, EngineFilePtr file, std::string temp, std::string target)
      : fs_(fs), ctx_(ctx), file_(std::move(file)), temp_(std::move(temp)), target_(std::move(target)) {}
  ~namedPendingFile() override { (void)Close(); }

  Status Close() override {
    if (!file_) return {};
    auto closed = file_->Close();
    file_.reset();
    (void)fs_.RemoveAll(ctx_, temp_);
    return closed;
  }
  Status Commit() override {
    if (!file_) return Fail(ErrorKind::kInvalidArgument, "commit of a closed file");
    auto closed = file_->Close();
    file_.reset();
    if (closed) closed = fs_.Rename(ctx_, temp_, target_);
    if (!closed) (void)fs_.RemoveAll(ctx_, temp_);
    return closed;
  }
  Result<std::size_t> Read(std::span<char> buf) override { return file_->Read(buf); }
  Result<std::int64_t> Seek(std::int64_t offset, Whence whence) override { return file_->Seek(offset, whence); }
  Result<std::size_t> Write(std::span<const char> buf) override { return file_->Write(buf); }
  Result<std::vector<FileStatPtr>> Readdir(int count) override { return file_->Readdir(count); }
  Result<FileStatPtr> Stat() override { return file_->Stat(); }
  int NativeHandle() const override { return file_ ? file_->NativeHandle() : -1; }

 private:
  EngineFileSystem& fs_;
  Context& ctx_;
  EngineFilePtr file_;
  std::string temp_;
  std::string target_;
};

}  // namespace

Result<std::string> FileStat::ContentType(Context&) const { return Fail(ErrorKind::kNotImplemented); }

Result<std::string> FileStat::ETag(Context&) const { return Fail(ErrorKind::kNotImplemented); }

Result<std::string> EngineFileSystem::ResolveForReplace(Context&, std::string_view name) { return std::string(name); }

Result<PendingFilePtr> EngineFileSystem::CreatePending(Context& ctx, std::string_view name, std::uint32_t perm) {
  std::string target = CleanName(name);
  const std::string_view dir = ParentName(target);
  Result<EngineFilePtr> opened = Fail(ErrorKind::kAlreadyExists);
  std::string temp;
  for (int attempt = 0; attempt < kTemporaryAttempts && !opened && opened.error().Is(ErrorKind::kAlreadyExists);
       ++attempt) {
    temp = JoinName(dir, TemporaryName(TemporaryKind::kPut));
    opened = OpenFile(ctx, temp, O_RDWR | O_CREAT | O_EXCL, perm);
  }
  if (!opened) return Fail(std::move(opened.error()));
  return std::make_unique<namedPendingFile>(*this, ctx, std::move(*opened), std::move(temp), std::move(target));
}

Status EngineFileSystem::Replace(Context& ctx, std::string_view from, std::string_view to) {
  auto old = Stat(ctx, to);
  if (!old) {
    if (old.error().Is(ErrorKind::kNotFound)) return Rename(ctx, from, to);
    return Fail(std::move(old.error()));
  }
  auto moving = Stat(ctx, from);
  if (!moving) return Fail(std::move(moving.error()));
  // A rename replaces a file by a file in one step.
  if (!(*old)->is_dir && !(*moving)->is_dir) return Rename(ctx, from, to);

  // A collection is in the way of the rename: it steps aside and goes only
  // once the new content holds its name.
  const std::string aside = JoinName(ParentName(CleanName(to)), TemporaryName(TemporaryKind::kOld));
  if (auto ok = Rename(ctx, to, aside); !ok) return ok;
  if (auto ok = Rename(ctx, from, to); !ok) {
    (void)Rename(ctx, aside, to);
    return ok;
  }
  // The replacement is done; what remains of the old content is a hidden
  // temporary.
  (void)RemoveAll(ctx, aside);
  return {};
}

}  // namespace quillon::webdav
