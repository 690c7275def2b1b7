#pragma once

// One HTTP/2 stream as both sides see it: the connection strand fills the
// request body and drains the response, the handler thread reads and writes
// through Http2RequestBody and Http2ResponseWriter. Everything below `mu` is
// shared and guarded by it; the fields above it belong to the strand until
// the handler is started and to the handler thread afterwards.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "http/handler.h"
#include "http/headers.h"
#include "http/http2_byte_queue.h"

namespace quillon::http {

class Http2Stream;

// The connection side of a stream: runs a service pass for the stream on the
// connection's strand (submit the response head, resume its body, return
// flow-control credit, answer 100-continue, reset).
class Http2StreamOwner {
 public:
  virtual void ServiceStream(std::shared_ptr<Http2Stream> stream) = 0;

 protected:
  ~Http2StreamOwner() = default;
};

class Http2Stream : public std::enable_shared_from_this<Http2Stream> {
 public:
  Http2Stream(std::int32_t id, Http2StreamOwner* owner) : id(id), owner(owner) {}

  const std::int32_t id;
  Http2StreamOwner* const owner;

  // Built by the strand from the HEADERS frame, then handed to the handler.
  Request request;
  std::size_t header_bytes = 0;
  bool header_overflow = false;
  std::string cookies;

  // Strand only.
  std::shared_ptr<RequestContext> context;  // set when the handler starts
  // How long the handler's reads and writes wait for the client to move.
  std::chrono::milliseconds progress_timeout{0};
  bool dispatched = false;
  bool handler_done = false;
  bool submitted = false;

  std::mutex mu;
  std::condition_variable cv;
  // Request body, bounded by the stream's receive window.
  Http2ByteQueue in;
  bool in_done = false;           // END_STREAM received
  bool in_discard = false;        // nobody reads any more; DATA is dropped
  std::size_t discarded = 0;      // DATA bytes dropped
  bool answered = false;          // the response ended on the wire
  std::size_t consume_pending = 0;  // read by the handler, not yet credited
  bool expect_continue = false;
  bool continue_requested = false;
  bool reader_waiting = false;
  // Response.
  Http2ByteQueue out;
  bool head_ready = false;  // status and headers are fixed
  int status = 0;
  Headers headers;
  bool body_allowed = true;
  bool out_done = false;
  bool deferred = false;  // the body provider is parked until more data comes
  bool reset_requested = false;
  bool writer_waiting = false;
  // The stream ended on the wire (completed, reset, or the connection died).
  bool closed = false;
  bool service_posted = false;

  // Asks for a service pass unless one is already queued. Call with `mu` held.
  void RequestServiceLocked() {
    if (service_posted) return;
    service_posted = true;
    owner->ServiceStream(shared_from_this());
  }
};

class Http2RequestBody : public RequestBody {
 public:
  explicit Http2RequestBody(Http2Stream& stream) : s_(stream) {}
  Result<std::size_t> Read(std::span<char> buf) override;

 private:
  Http2Stream& s_;
};

class Http2ResponseWriter : public ResponseWriter {
 public:
  // `buffer_limit` bounds the response bytes held for the stream; Write
  // blocks beyond it until the peer has taken some.
  Http2ResponseWriter(Http2Stream& stream, bool head_request, std::size_t buffer_limit)
      : s_(stream), head_request_(head_request), limit_(buffer_limit) {}

  Headers& header() override { return header_; }
  void WriteHeader(int status) override;
  Result<std::size_t> Write(std::span<const char> data) override;
  Status Flush() override;
  bool HeaderWritten() const override { return status_ != 0; }
  int status() const override { return status_; }

  // The handler returned: complete the response. Neither queues a service
  // pass; the connection runs one when the handler's thread is done.
  void Finish();
  // The handler failed after the head went out: reset the stream.
  void Abort();

 private:
  void FixHeadLocked();
  Result<std::size_t> Buffer(std::span<const char> data);

  Http2Stream& s_;
  const bool head_request_;
  const std::size_t limit_;
  Headers header_;
  // The header fields as they were when the status was set; later changes
  // to header_ are not sent.
  Headers head_;
  int status_ = 0;
  bool body_allowed_ = true;
  std::optional<std::uint64_t> declared_length_;
  std::uint64_t written_ = 0;
  std::uint64_t dropped_ = 0;  // body bytes of HEAD responses, counted only
};

}  // namespace quillon::http
