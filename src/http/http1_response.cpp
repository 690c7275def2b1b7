/*
 * Builds and sends an HTTP/1.x response with gathered writes over a transport. Handler bytes
 * collect in a buffer lent from the thread while the request runs. The head is built once, on the
 * first Flush, overflowing Write, zero-copy file send or Finish, and that is when framing is
 * chosen: exact Content-Length, chunked, or delimited by close. Finish ends each response, sending
 * the last chunk and dropping keep-alive when the body fell short. A cancelled transport error
 * marks the response broken and cancels the request context, after which writes fail at once.
 */
#include "http/http1_response.h"

#include <charconv>
#include <cstdio>

#include "common/http_date.h"

namespace quillon::http {

namespace {

constexpr std::string_view kCrlf = "\r\n";

iovec Iov(const void* p, std::size_t n) { return iovec{const_cast<void*>(p), n}; }
iovec Iov(std::string_view s) { return Iov(s.data(), s.size()); }

// Header names with any character outside this set are left out of the head.
bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool ValidName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

// A handler's value must not split the head: line breaks become spaces.
void AppendValue(std::string& out, std::string_view value) {
  for (char c : value) out.push_back(c == '\r' || c == '\n' || c == '\0' ? ' ' : c);
}

// Matches `token` as one comma-separated item, blanks trimmed, any case: "keep-alive, Close" finds
// "close".
bool HasToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (EqualsIgnoreCase(item, token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

bool ParseLength(std::string_view s, std::uint64_t& out) {
  if (s.empty()) return false;
  // Only plain digits filling the whole string pass; "12 ", "-1" or a value past 2^64-1 fail, and
  // the length then counts as undeclared.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

const quillon::Error& WroteTooMuch() {
  static const quillon::Error e = quillon::Error::Sentinel("http: wrote more than the declared Content-Length");
  return e;
}

const quillon::Error& BodyNotAllowed() {
  static const quillon::Error e = quillon::Error::Sentinel("http: request method or response status code does not allow body");
  return e;
}

// Output buffers belong to threads between requests, not to idle connections.
thread_local std::vector<char> t_spare_out;

}  // namespace

// The first released buffer of exactly kBufferSize becomes the thread's spare if it has none; any
// other is freed, and the final assignment leaves the connection holding no capacity.
void Http1Response::ReleaseBuffer() {
  buf_.clear();
  if (buf_.capacity() == kBufferSize && t_spare_out.capacity() == 0) buf_.swap(t_spare_out);
  buf_ = std::vector<char>();
}

void Http1Response::Reset(bool head_request, int minor_version, bool keep_alive, RequestContext* context) {
  context_ = context;
  headers_.Clear();
  head_.clear();
  buf_.clear();
  status_ = 0;
  minor_ = minor_version;
  head_request_ = head_request;
  keep_alive_ = keep_alive;
  head_sent_ = false;
  broken_ = false;
  has_declared_ = false;
  framing_ = Framing::kNone;
  declared_ = 0;
  body_bytes_ = 0;
}

bool Http1Response::BodyAllowed() const {
  return !((status_ >= 100 && status_ < 200) || status_ == 204 || status_ == 304);
}

void Http1Response::WriteHeader(int status) {
  // Only the first call counts; 101 is let through so a protocol switch can be answered.
  if (status_ != 0) return;
  // Interim answers are not ours to send; 100 Continue comes from the body.
  if (status >= 100 && status < 200 && status != 101) return;
  // Codes outside three digits, such as 42 or 1000, become 500.
  if (status < 100 || status > 999) status = 500;
  status_ = status;
  std::uint64_t n = 0;
  // The declared length is read here only, so a Content-Length changed after the status does not
  // alter the framing.
  if (ParseLength(headers_.Get("Content-Length"), n)) {
    has_declared_ = true;
    declared_ = n;
  }
}

void Http1Response::BuildHead(bool complete) {
  if (status_ == 0) WriteHeader(200);
  // Framing is chosen below; a handler's Transfer-Encoding would contradict it.
  headers_.Remove("Transfer-Encoding");
  if (HasToken(headers_.Get("Connection"), "close")) keep_alive_ = false;

  const bool allowed = BodyAllowed();
  if (!allowed) {
    framing_ = Framing::kNone;
    // A 304 keeps its Content-Length, which describes the resource rather than this empty body.
    if (status_ != 304) headers_.Remove("Content-Length");
  } else if (head_request_) {
    framing_ = Framing::kNone;
    // HEAD bytes are only counted; 500 counted bytes at Finish, within the buffer size, give
    // "Content-Length: 500".
    if (complete && !headers_.Has("Content-Length") && body_bytes_ > 0 && body_bytes_ <= kBufferSize) {
      headers_.Set("Content-Length", std::to_string(body_bytes_));
    }
  } else if (has_declared_) {
    framing_ = Framing::kLength;
  } else if (complete) {
    // The whole body is buffered, so its size is exact: 120 bytes at Finish send "Content-Length:
    // 120".
    headers_.Remove("Content-Length");
    framing_ = Framing::kLength;
    declared_ = buf_.size();
    headers_.Add("Content-Length", std::to_string(declared_));
  } else {
    headers_.Remove("Content-Length");
    if (minor_ >= 1) {
      framing_ = Framing::kChunked;
    } else {
      // HTTP/1.0 has no chunking, so an open-ended body ends by closing the connection.
      framing_ = Framing::kClose;
      keep_alive_ = false;
    }
  }
  if (!keep_alive_) {
    headers_.Set("Connection", "close");
  } else if (minor_ == 0) {
    // HTTP/1.0 closes by default, so keeping the connection must be stated.
    headers_.Set("Connection", "keep-alive");
  }

  head_.clear();
  head_.append(minor_ >= 1 ? "HTTP/1.1 " : "HTTP/1.0 ");
  head_.append(std::to_string(status_));
  head_.push_back(' ');
  const std::string_view reason = StatusText(status_);
  if (reason.empty()) {
    // An unknown code such as 599 gets "status code 599" as its reason.
    head_.append("status code ").append(std::to_string(status_));
  } else {
    head_.append(reason);
  }
  head_.append(kCrlf);
  bool has_date = false;
  for (const auto& [name, value] : headers_.fields()) {
    if (!ValidName(name)) continue;
    // A Date set by the handler is kept; otherwise the current date is added.
    if (!has_date && EqualsIgnoreCase(name, "Date")) has_date = true;
    head_.append(name).append(": ");
    AppendValue(head_, value);
    head_.append(kCrlf);
  }
  if (!has_date) head_.append("Date: ").append(CurrentHttpDate()).append(kCrlf);
  if (framing_ == Framing::kChunked) head_.append("Transfer-Encoding: chunked\r\n");
  head_.append(kCrlf);
}

Result<std::size_t> Http1Response::Fail(quillon::Error e) {
  if (e.Is(ErrorKind::kCancelled)) {
    broken_ = true;
    if (context_ != nullptr) context_->Cancel();
  }
  return std::unexpected(std::move(e));
}

Status Http1Response::SendBuffered(std::span<const char> extra, bool last, std::string_view raw_tail) {
  // Seven slots cover the most one call needs: head, chunk size, buffer, extra, chunk end, last
  // chunk and raw tail.
  iovec iov[7];
  std::size_t n = 0;
  if (!head_sent_) iov[n++] = Iov(head_);
  const std::size_t body = buf_.size() + extra.size();
  char chunk_head[24];
  const bool send_body = framing_ == Framing::kChunked || framing_ == Framing::kLength || framing_ == Framing::kClose;
  if (send_body && body > 0) {
    if (framing_ == Framing::kChunked) {
      // One chunk covers buffer and extra together; 300 bytes give the size line "12c".
      const int len = std::snprintf(chunk_head, sizeof chunk_head, "%zx\r\n", body);
      iov[n++] = Iov(chunk_head, static_cast<std::size_t>(len));
    }
    iov[n++] = Iov(buf_.data(), buf_.size());
    iov[n++] = Iov(extra.data(), extra.size());
    if (framing_ == Framing::kChunked) iov[n++] = Iov(kCrlf);
  }
  // The zero-length chunk ends a chunked body; Finish sends it even when nothing is buffered.
  if (last && framing_ == Framing::kChunked) iov[n++] = Iov("0\r\n\r\n");
  if (!raw_tail.empty()) iov[n++] = Iov(raw_tail);
  // Marked sent and cleared before the write, so a failed write is never sent again.
  head_sent_ = true;
  buf_.clear();
  // Reached when the head is out and a fixed-length or bodiless response has nothing buffered.
  if (n == 0) return {};
  auto ok = transport_.WriteAll(std::span<const iovec>(iov, n));
  if (!ok) {
    auto r = Fail(ok.error());
    return std::unexpected(r.error());
  }
  return {};
}

Result<std::size_t> Http1Response::Write(std::span<const char> data) {
  // Once the peer is gone every later write fails immediately.
  if (broken_) return Fail(PeerGone());
  if (status_ == 0) WriteHeader(200);
  if (head_request_) {
    body_bytes_ += data.size();
    return data.size();
  }
  if (!BodyAllowed()) return Fail(BodyNotAllowed());
  std::size_t n = data.size();
  bool too_much = false;
  // Bytes past the declared length are cut: with 100 declared and 90 written, a 30-byte write
  // keeps 10, stores or sends them, then reports the error.
  if (has_declared_ && body_bytes_ + n > declared_) {
    n = static_cast<std::size_t>(declared_ - body_bytes_);
    too_much = true;
  }
  data = data.first(n);
  body_bytes_ += n;
  // Data that fits stays buffered so Finish can still give an exact length; otherwise the head is
  // fixed now and buffer plus data go out in one gathered write without copying `data`.
  if (buf_.size() + n <= kBufferSize) {
    if (buf_.capacity() == 0) {
      // The first write borrows the thread's spare buffer, left empty if none was there, then
      // ensures full capacity.
      buf_.swap(t_spare_out);
      buf_.reserve(kBufferSize);
    }
    buf_.insert(buf_.end(), data.begin(), data.end());
  } else {
    if (!head_sent_) BuildHead(false);
    auto sent = SendBuffered(data, false);
    if (!sent) return std::unexpected(sent.error());
  }
  if (too_much) return Fail(WroteTooMuch());
  return n;
}

Status Http1Response::Flush() {
  if (broken_) return std::unexpected(PeerGone());
  if (!head_sent_) BuildHead(false);
  return SendBuffered({}, false);
}

Status Http1Response::SendFile(int fd, std::uint64_t offset, std::uint64_t length) {
  if (broken_) return std::unexpected(PeerGone());
  if (status_ == 0) WriteHeader(200);
  if (head_request_) {
    body_bytes_ += length;
    return {};
  }
  // Small files join the buffer and get an exact Content-Length; TLS has to
  // copy anyway.
  if (!zero_copy_ || !BodyAllowed() || (!head_sent_ && buf_.size() + length <= kBufferSize) ||
      (has_declared_ && body_bytes_ + length > declared_)) {
    return ResponseWriter::SendFile(fd, offset, length);
  }
  if (length == 0) return {};
  if (!head_sent_) BuildHead(false);
  char chunk_head[24];
  std::string_view pre;
  if (framing_ == Framing::kChunked) {
    // In chunked framing the whole range is one chunk; its size line goes out with the head and
    // buffer, ahead of the file bytes.
    const int len = std::snprintf(chunk_head, sizeof chunk_head, "%llx\r\n", static_cast<unsigned long long>(length));
    pre = std::string_view(chunk_head, static_cast<std::size_t>(len));
  }
  auto sent = SendBuffered({}, false, pre);
  if (!sent) return sent;
  // Whatever happens now, the body framing is off unless every byte goes out.
  auto file = transport_.SendFile(fd, offset, length);
  if (!file) {
    // Any failure here, not only a cancellation, marks the response broken, since a partial range
    // cannot be framed again.
    broken_ = true;
    if (file.error().Is(ErrorKind::kCancelled) && context_ != nullptr) context_->Cancel();
    return file;
  }
  body_bytes_ += length;
  if (framing_ == Framing::kChunked) {
    // Closes the chunk that carried the file.
    const iovec end = Iov(kCrlf);
    auto ok = transport_.WriteAll(std::span<const iovec>(&end, 1));
    if (!ok) {
      auto r = Fail(ok.error());
      return std::unexpected(r.error());
    }
  }
  return {};
}

Status Http1Response::WriteContinue() {
  // Sent only before any status or head byte; later it is a no-op.
  if (status_ != 0 || head_sent_ || broken_) return {};
  const iovec line = Iov("HTTP/1.1 100 Continue\r\n\r\n");
  auto ok = transport_.WriteAll(std::span<const iovec>(&line, 1));
  if (!ok) {
    auto r = Fail(ok.error());
    return std::unexpected(r.error());
  }
  return {};
}

Status Http1Response::Finish() {
  if (broken_) return std::unexpected(PeerGone());
  // Finishing with the head still unsent is what lets a buffered body get an exact Content-Length.
  if (!head_sent_) BuildHead(true);
  auto ok = SendBuffered({}, true);
  if (!ok) return ok;
  // A body shorter than its Content-Length leaves the client waiting for the
  // rest; only closing tells it there is none.
  if (framing_ == Framing::kLength && body_bytes_ < declared_) keep_alive_ = false;
  return {};
}

Status Http1Response::WriteBadRequest(Transport& transport, int status, std::string_view message) {
  // A self-contained reply that needs no Response object: without Content-Length, Connection:
  // close delimits the body, e.g. "400 Bad Request: bad header".
  std::string text = "HTTP/1.1 " + std::to_string(status) + " " + std::string(StatusText(status)) +
                     "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" +
                     std::to_string(status) + " " + std::string(StatusText(status));
  if (!message.empty()) text += ": " + std::string(message);
  const iovec iov = Iov(text);
  return transport.WriteAll(std::span<const iovec>(&iov, 1));
}

}  // namespace quillon::http
