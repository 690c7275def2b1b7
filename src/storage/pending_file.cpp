#include "storage/pending_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "storage/local_file.h"
#include "webdav/temporary_name.h"

namespace quillon::storage {
namespace {

// Random temporary names practically never clash; a few tries rule out an
// unlucky one without looping on a directory that refuses every name.
constexpr int kTemporaryAttempts = 4;

std::string parentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string besideTarget(const std::string& target) {
  std::string dir = parentOf(target);
  if (dir != "/") dir += '/';
  return dir + webdav::TemporaryName(webdav::TemporaryKind::kPut);
}

// Linking an unnamed file needs its /proc/self/fd entry (linkat with
// AT_EMPTY_PATH would need CAP_DAC_READ_SEARCH). Without /proc mounted, files
// are named from the start.
bool canLinkUnnamed() {
  static const bool ok = ::access("/proc/self/fd", X_OK) == 0;
  return ok;
}

class pendingFile final : public webdav::PendingFile {
 public:
  // `temp` is the file's temporary name, or empty while it has none.
  pendingFile(int fd, std::string target, std::string temp, bool noSniff)
      : file_(std::make_unique<localFile>(fd, target, noSniff)), target_(std::move(target)), temp_(std::move(temp)) {}
  ~pendingFile() override { (void)Close(); }

  Status Close() override {
    if (!file_) return {};
    auto closed = file_->Close();
    file_.reset();
    if (!temp_.empty()) ::unlink(temp_.c_str());
    return closed;
  }

  Status Commit() override {
    if (!file_) return Fail(ErrorKind::kInvalidArgument, "commit of a closed file");
    if (temp_.empty()) {
      if (auto ok = linkUnnamed(); !ok) {
        (void)Close();
        return ok;
      }
    }
    if (auto ok = file_->Close(); !ok) {
      file_.reset();
      ::unlink(temp_.c_str());
      return ok;
    }
    file_.reset();
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
      const int err = errno;
      ::unlink(temp_.c_str());
      return Fail(Error::FromErrno(err, "rename " + temp_ + " " + target_));
    }
    return {};
  }

  Result<std::size_t> Read(std::span<char> buf) override { return file_->Read(buf); }
  Result<std::int64_t> Seek(std::int64_t offset, webdav::Whence whence) override {
    return file_->Seek(offset, whence);
  }
  Result<std::size_t> Write(std::span<const char> buf) override { return file_->Write(buf); }
  Result<std::vector<webdav::FileStatPtr>> Readdir(int) override { return Fail(ErrorKind::kInvalidArgument); }
  Result<webdav::FileStatPtr> Stat() override { return file_->Stat(); }
  int NativeHandle() const override { return file_ ? file_->NativeHandle() : -1; }

 private:
  // Gives the unnamed file its temporary name.
  Status linkUnnamed() {
    const std::string self = "/proc/self/fd/" + std::to_string(file_->NativeHandle());
    for (int attempt = 0;; ++attempt) {
      std::string temp = besideTarget(target_);
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        temp_ = std::move(temp);
        return {};
      }
      if (errno != EEXIST || attempt + 1 == kTemporaryAttempts) return Fail(Error::FromErrno(errno, "link " + temp));
    }
  }

  std::unique_ptr<localFile> file_;
  std::string target_;
  std::string temp_;
};

int openRetry(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

Result<webdav::PendingFilePtr> createPendingFile(const std::string& target, std::uint32_t perm, bool noSniff) {
  const auto mode = static_cast<mode_t>(perm & 07777);
  if (canLinkUnnamed()) {
    const std::string dir = parentOf(target);
    const int fd = openRetry(dir.c_str(), O_TMPFILE | O_RDWR, mode);
    if (fd >= 0) return std::make_unique<pendingFile>(fd, target, std::string(), noSniff);
    // EOPNOTSUPP: the file system has no unnamed files; EISDIR: the kernel
    // does not know O_TMPFILE. Anything else is the directory's own failure.
    if (errno != EOPNOTSUPP && errno != EISDIR) return Fail(Error::FromErrno(errno, "open " + dir));
  }
  for (int attempt = 0;; ++attempt) {
    std::string temp = besideTarget(target);
    const int fd = openRetry(temp.c_str(), O_RDWR | O_CREAT | O_EXCL, mode);
    if (fd >= 0) return std::make_unique<pendingFile>(fd, target, std::move(temp), noSniff);
    if (errno != EEXIST || attempt + 1 == kTemporaryAttempts) return Fail(Error::FromErrno(errno, "open " + temp));
  }
}

}  // namespace quillon::storage
