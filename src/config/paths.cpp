/*
 * Turns a path into a cleaned absolute one, and reads a whole regular file under a size limit.
 */
#include "config/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/local_path.h"

namespace quillon::config {

Result<std::string> MakeAbsolute(std::string_view path) {
  if (path.starts_with('/')) return cleanLocalPath(path);
  std::string cwd(256, '\0');
  // getcwd fails with ERANGE while the buffer is too small, so the buffer doubles, 256 then 512
  // and so on. The string is then cut at the terminating NUL.
  while (getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) return Fail(Error::FromErrno(errno, "getwd"));
    cwd.resize(cwd.size() * 2);
  }
  cwd.resize(cwd.find('\0'));
  return cleanLocalPath(cwd + "/" + std::string(path));
}

Result<std::string> ReadWholeFile(const std::string& path, std::size_t limit) {
  // O_NONBLOCK so that a FIFO given as the path cannot stall start-up.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Fail(Error::FromErrno(errno, "open " + path));
  // Closes the descriptor on every return below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(Error::FromErrno(errno, "stat " + path));
  // Directories and other non-regular files are refused before anything is read.
  if (S_ISDIR(st.st_mode)) return Fail(Error::FromErrno(EISDIR, "read " + path));
  if (!S_ISREG(st.st_mode)) return Fail(ErrorKind::kInvalidArgument, "read " + path + ": not a regular file");
  // With a limit of 10, a 10-byte file passes and an 11-byte one fails.
  if (static_cast<std::size_t>(st.st_size) > limit)
    return Fail(ErrorKind::kInvalidArgument,
                "read " + path + ": file is larger than " + std::to_string(limit) + " bytes");
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Error::FromErrno(errno, "read " + path));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // The size is checked again while reading, since the file can grow after fstat.
    if (out.size() > limit)
      return Fail(ErrorKind::kInvalidArgument,
                  "read " + path + ": file is larger than " + std::to_string(limit) + " bytes");
  }
  return out;
}

}  // namespace quillon::config
