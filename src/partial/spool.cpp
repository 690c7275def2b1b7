/*
 * Copies a request body of known length into an unnamed temporary file so the whole body is
 * checked before it is used. CreateSpool draws random names until an exclusive, no-follow create
 * succeeds. spoolBoundedBody unlinks the name at once and hands the descriptor to a SpoolFile that
 * owns and closes it. It then copies at most length + 1 bytes and rewinds the file, so reads start
 * at byte zero.
 */
#include "partial/spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <random>

#include "partial/update_range.h"
#include "webdav/copy_body.h"

namespace quillon::partial {
namespace {

// Names are random, so a collision means another spool (or an attacker's
// file) holds the name; a few fresh draws get past it.
constexpr int kCreateAttempts = 100;

struct Created {
  int fd;
  std::string path;
};

Result<Created> CreateSpool(const std::string& dir) {
  // thread_local gives each thread its own generator, seeded once, so concurrent requests draw
  // names without sharing state.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string path;
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    path = dir;
    if (path.empty() || path.back() != '/') path.push_back('/');
    path += kSpoolPattern;
    path += std::to_string(static_cast<std::uint32_t>(rng()));
    // O_EXCL with O_CREAT fails on any existing name, and O_NOFOLLOW refuses a final symlink, so
    // an existing file is never taken over; 0600 keeps the file owner-only.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) return Created{fd, std::move(path)};
    // Only a name collision is retried; any other error, such as a missing directory, fails at
    // once.
    if (errno != EEXIST) return Fail(Error::FromErrno(errno, "open " + path));
  }
  // When every attempt collides, the error reports EEXIST with the last path tried.
  return Fail(Error::FromErrno(EEXIST, "open " + path));
}

Status WriteAll(int fd, std::span<const char> data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Error::FromErrno(errno, "write spool"));
    }
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

SpoolFile::~SpoolFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::size_t> SpoolFile::Read(std::span<char> buf) {
  for (;;) {
    const ssize_t n = ::read(fd_, buf.data(), buf.size());
    // A result of 0 means end of file and is passed on; EINTR retries the read.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return Fail(Error::FromErrno(errno, "read spool"));
  }
}

std::string temporaryDirectory() {
  const char* env = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  return env != nullptr && *env != '\0' ? std::string(env) : std::string("/tmp");
}

Result<std::unique_ptr<SpoolFile>> spoolBoundedBody(http::RequestBody& body, std::uint64_t length,
                                                    const std::string& dir) {
  auto created = CreateSpool(dir.empty() ? temporaryDirectory() : dir);
  if (!created) return Fail(created.error());
  // The descriptor is all the update needs; without a name nothing can
  // outlive it.
  ::unlink(created->path.c_str());
  // Ownership moves to SpoolFile right away, so each later failure return closes the descriptor
  // and frees the storage.
  auto spool = std::make_unique<SpoolFile>(created->fd);

  // One byte beyond `length` tells an overlong body without reading it all.
  const std::uint64_t limit = length + 1;
  std::uint64_t got = 0;
  const std::span<char> buf = webdav::CopyBuffer();
  while (got < limit) {
    // Example: length 10 gives limit 11, so however large the buffer, want never exceeds 11 - got
    // and at most one byte past the range is read.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), limit - got));
    auto n = body.Read(buf.first(want));
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    if (auto ok = WriteAll(created->fd, buf.first(*n)); !ok) return Fail(ok.error());
    got += *n;
  }
  // got is below length when the body ended early and length + 1 when it ran over; both answer
  // 416.
  if (got != length) return Fail(partialUpdateError(416, Error("body length does not match byte range")));
  // The writes left the file offset at the end, and SpoolFile reads from the current offset, so it
  // must be rewound.
  if (::lseek(created->fd, 0, SEEK_SET) < 0) return Fail(Error::FromErrno(errno, "seek spool"));
  return spool;
}

}  // namespace quillon::partial
