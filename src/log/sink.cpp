/*
 * Turns log output names into Sink objects that write either to the standard streams or to files
 * opened for appending. OpenSink sends absolute paths straight to OpenPath and tries every other
 * name as a URL reference. It falls back to a plain relative path only when the text fails to
 * parse yet shows no scheme, escape, query or fragment. For a file URL, every other URL part is
 * refused and only its path is used. OpenPath maps "stdout" and "stderr" to shared process-wide
 * sinks whose Close does nothing, while FileSink owns its descriptor, and OpenSinks opens a whole
 * list or nothing.
 */
#include "log/sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/url/parse.hpp>
#include <cerrno>

#include "common/quote.h"

namespace quillon::log {

namespace {

// Loops because write may take fewer bytes than asked; EINTR retries the same bytes, and any other
// error stops with the earlier part already written.
Status WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Error::FromErrno(errno, "write"));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

class StdSink : public Sink {
 public:
  explicit StdSink(int fd) : fd_(fd) {}
  Status Write(std::string_view data) override { return WriteAll(fd_, data); }
  Status Sync() override { return {}; }
  void Close() override {}

 private:
  int fd_;
};

class FileSink : public Sink {
 public:
  FileSink(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~FileSink() override { Close(); }

  Status Write(std::string_view data) override {
    // After Close, fd_ is -1, so a late write fails with a message naming the path instead of
    // touching a descriptor the sink no longer owns.
    if (fd_ < 0) return Fail(Error(ErrorKind::kInvalidArgument, "write " + path_ + ": file already closed"));
    return WriteAll(fd_, data);
  }
  Status Sync() override {
    if (fd_ < 0) return {};
    // EINVAL means the descriptor cannot be synced (a pipe or special file), and that counts as
    // success.
    if (::fsync(fd_) != 0 && errno != EINVAL) return Fail(Error::FromErrno(errno, "sync " + path_));
    return {};
  }
  void Close() override {
    if (fd_ >= 0) ::close(fd_);
    // Resetting to -1 makes a second Close, such as the destructor's after an explicit Close, do
    // nothing.
    fd_ = -1;
  }

 private:
  int fd_;
  std::string path_;
};

Result<std::shared_ptr<Sink>> OpenPath(const std::string& path) {
  // These names are checked before opening, so a file literally called "stdout" can only be
  // reached as "./stdout" or through a file URL.
  if (path == "stdout") return StdoutSink();
  if (path == "stderr") return StderrSink();
  // O_APPEND puts each write at the end of the file, even when others share it; the umask narrows
  // mode 0666.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return Fail(Error::FromErrno(errno, "open " + path));
  return std::make_shared<FileSink>(fd, path);
}

// The scheme of `text` if it starts with one ("file:..."), else empty.
std::string_view SchemeOf(std::string_view text) {
  // Example: "file:/x" reaches ':' at i=4 and gives "file"; "a b" stops at the blank and gives
  // empty; ":x" and "1a:" give empty.
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (alpha) continue;
    if (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) continue;
    if (c == ':' && i > 0) return text.substr(0, i);
    return {};
  }
  return {};
}

}  // namespace

std::shared_ptr<Sink> StdoutSink() {
  // A function-local static, so one StdSink per stream is built on the first call and shared by
  // every caller for the rest of the process.
  static auto sink = std::make_shared<StdSink>(STDOUT_FILENO);
  return sink;
}

std::shared_ptr<Sink> StderrSink() {
  static auto sink = std::make_shared<StdSink>(STDERR_FILENO);
  return sink;
}

Result<std::shared_ptr<Sink>> OpenSink(std::string_view name) {
  std::string text(name);
  // Absolute paths skip URL parsing, so '%', '?' or '#' in them are taken literally.
  if (!text.empty() && text.front() == '/') return OpenPath(text);

  auto parsed = boost::urls::parse_uri_reference(text);
  if (!parsed) {
    // A plain relative path needs no URL syntax (blanks, brackets); only text
    // that looks like a URL or carries escapes is refused.
    if (SchemeOf(text).empty() && text.find_first_of("%?#") == std::string::npos && !text.starts_with(':')) {
      return OpenPath(text);
    }
    return Fail("can't parse " + QuoteString(text) + " as a URL: parse " + QuoteString(text) + ": " +
                parsed.error().message());
  }
  const auto& url = *parsed;
  std::string scheme(url.scheme());
  // An empty scheme means a relative reference that parsed, such as "logs/a.log", and it goes
  // through the same checks as a file URL.
  if (!scheme.empty() && scheme != "file") return Fail("no sink found for scheme " + QuoteString(scheme));
  if (url.has_userinfo()) return Fail("user and password not allowed with file URLs: got " + text);
  if (!url.encoded_fragment().empty()) return Fail("fragments not allowed with file URLs: got " + text);
  if (!url.encoded_query().empty()) return Fail("query parameters not allowed with file URLs: got " + text);
  if (!url.port().empty()) return Fail("ports not allowed with file URLs: got " + text);
  std::string host(url.host());
  if (!host.empty() && host != "localhost") {
    return Fail("file URLs must leave host empty or use localhost: got " + text);
  }
  return OpenPath(std::string(url.path()));
}

Result<std::vector<std::shared_ptr<Sink>>> OpenSinks(const std::vector<std::string>& names) {
  std::vector<std::shared_ptr<Sink>> sinks;
  std::vector<Error> failures;
  for (const std::string& name : names) {
    auto sink = OpenSink(name);
    if (sink) {
      sinks.push_back(std::move(*sink));
    } else {
      failures.push_back(Error::Wrap("open sink " + QuoteString(name), std::move(sink.error())));
    }
  }
  if (failures.empty()) return sinks;
  // On any failure, the sinks opened so far are closed before returning; the shared
  // standard-stream sinks ignore Close.
  for (auto& sink : sinks) sink->Close();
  // A single failure keeps its wrapped Error; several become one message string of their messages
  // joined by "; ".
  if (failures.size() == 1) return Fail(std::move(failures.front()));
  std::string joined;
  for (const Error& e : failures) {
    if (!joined.empty()) joined += "; ";
    joined += e.message();
  }
  return Fail(std::move(joined));
}

}  // namespace quillon::log
