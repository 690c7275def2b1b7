#pragma once

// The ResponseWriter of one HTTP/1.x exchange. Small complete responses go out
// in one write with an exact Content-Length; longer ones are chunked (HTTP/1.1)
// or delimited by closing the connection (HTTP/1.0). Output is buffered up to
// kBufferSize, never more.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "http/handler.h"
#include "http/transport.h"

namespace quillon::http {

class Http1Response final : public ResponseWriter {
 public:
  static constexpr std::size_t kBufferSize = 16 * 1024;

  // `zero_copy`: SendFile may hand files to the transport (plain sockets).
  Http1Response(Transport& transport, bool zero_copy) : transport_(transport), zero_copy_(zero_copy) {}

  // Starts a new exchange. `keep_alive` is what the request allows.
  void Reset(bool head_request, int minor_version, bool keep_alive, RequestContext* context);

  Headers& header() override { return headers_; }
  void WriteHeader(int status) override;
  Result<std::size_t> Write(std::span<const char> data) override;
  Status Flush() override;
  Status SendFile(int fd, std::uint64_t offset, std::uint64_t length) override;
  bool HeaderWritten() const override { return status_ != 0; }
  int status() const override { return status_; }

  // Sends "100 Continue" unless the final response has started already.
  Status WriteContinue();
  // Completes the response after the handler returned.
  Status Finish();
  // Whether the connection may carry another request afterwards.
  bool keep_alive() const { return keep_alive_ && !broken_; }
  void DisableKeepAlive() { keep_alive_ = false; }
  // The connection answered for the handler (a broken request body): the
  // handler's output is refused and the connection closes afterwards.
  void Abandon() {
    broken_ = true;
    keep_alive_ = false;
  }
  // The head has gone out on the wire (so a 100 Continue may no longer).
  bool head_sent() const { return head_sent_; }
  std::uint64_t body_bytes() const { return body_bytes_; }
  // Gives the output buffer back to the thread while the connection idles.
  void ReleaseBuffer();

  // The reply to a request that could not be parsed; the connection closes.
  static Status WriteBadRequest(Transport& transport, int status, std::string_view message);

 private:
  enum class Framing : std::uint8_t { kLength, kChunked, kClose, kNone };

  bool BodyAllowed() const;
  void BuildHead(bool complete);
  Status SendHead(bool complete);
  // Sends the head when due, then the buffer and `extra` as one piece of body,
  // then `raw_tail` as it is.
  Status SendBuffered(std::span<const char> extra, bool last, std::string_view raw_tail = {});
  Result<std::size_t> Fail(quillon::Error e);

  Transport& transport_;
  bool zero_copy_;
  RequestContext* context_ = nullptr;
  Headers headers_;
  std::string head_;
  std::vector<char> buf_;
  int status_ = 0;
  int minor_ = 1;
  bool head_request_ = false;
  bool keep_alive_ = true;
  bool head_sent_ = false;
  bool broken_ = false;
  bool has_declared_ = false;  // the handler set Content-Length
  Framing framing_ = Framing::kNone;
  std::uint64_t declared_ = 0;  // the Content-Length sent or declared
  std::uint64_t body_bytes_ = 0;
};

}  // namespace quillon::http
