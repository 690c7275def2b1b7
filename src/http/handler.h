#pragma once

// The one interface between the protocol layer (HTTP/1.1, HTTP/2) and the
// program. A Handler is called once per request on a thread of its own, so it
// may block on file I/O; body reads and writes block too and apply back-pressure
// to the connection. Neither side ever holds a whole body in memory.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"
#include "http/headers.h"

namespace quillon::http {

// Per-request state shared between the handler and the connection.
class RequestContext {
 public:
  // True once the client went away or the server gave up on the request;
  // long operations (COPY of a tree, PROPFIND of a deep tree) should stop.
  bool Cancelled() const { return cancelled_.load(std::memory_order_relaxed); }
  void Cancel() { cancelled_.store(true, std::memory_order_relaxed); }

 private:
  std::atomic<bool> cancelled_{false};
};

// A streamed request body.
class RequestBody {
 public:
  virtual ~RequestBody() = default;
  // Reads up to `buf.size()` bytes; 0 means the body is complete. The first
  // read answers a pending "Expect: 100-continue". Fails with kCancelled when the
  // connection broke off before the body was complete.
  virtual Result<std::size_t> Read(std::span<char> buf) = 0;
};

struct Request {
  std::string method;
  // The request-target as received ("/a%20b?x=1"); for HTTP/2 the :path.
  std::string target;
  // The Host header, or the :authority of HTTP/2.
  std::string host;
  Headers headers;
  // The declared Content-Length; nullopt when unknown (chunked, or HTTP/2
  // without content-length).
  std::optional<std::uint64_t> content_length;
  RequestBody* body = nullptr;  // never null while the handler runs
  // The peer as host:port ("[::1]:5000" for IPv6); for a Unix socket "@".
  std::string remote_address;
  bool tls = false;
  // 1 for HTTP/1.x, 2 for HTTP/2.
  int protocol_major = 1;
  int protocol_minor = 1;
  std::shared_ptr<RequestContext> context;
};

// Builds the response of one request.
//
// Headers may be changed until the status is sent: the first WriteHeader, Write
// or Flush sends it (Write and Flush imply 200). Without a "Content-Length"
// header, a response that ends before its first Flush and within the writer's
// buffer gets an exact Content-Length; a longer one is sent chunked (HTTP/1.1)
// or as DATA frames (HTTP/2). For HEAD requests body bytes are counted and
// dropped.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;

  virtual Headers& header() = 0;
  // Only the first call has an effect.
  virtual void WriteHeader(int status) = 0;
  // Blocks until the bytes are buffered or sent; fails with kCancelled once the
  // client is gone.
  virtual Result<std::size_t> Write(std::span<const char> data) = 0;
  Result<std::size_t> WriteString(std::string_view s) { return Write(std::span<const char>(s.data(), s.size())); }
  virtual Status Flush() = 0;
  // Sends `length` bytes of the open file `fd` from `offset`; the transport may
  // do this without copying (sendfile on plain HTTP/1.1). The fd stays owned by
  // the caller.
  virtual Status SendFile(int fd, std::uint64_t offset, std::uint64_t length);

  // Whether the status line has been sent (or fixed) already.
  virtual bool HeaderWritten() const = 0;
  virtual int status() const = 0;
};

class Handler {
 public:
  virtual ~Handler() = default;
  virtual void ServeHTTP(ResponseWriter& w, Request& r) = 0;
};

// The plain-text error reply: status, "Content-Type: text/plain; charset=utf-8",
// "X-Content-Type-Options: nosniff", any Content-Length removed, body = message
// plus a line feed.
void Error(ResponseWriter& w, std::string_view message, int status);

// The standard reason phrase of a status ("Not Found"; "Multi-Status" for 207).
std::string_view StatusText(int status);

}  // namespace quillon::http
