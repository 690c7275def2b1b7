#pragma once

// One HTTP/2 stream as both sides see it: the connection strand fills the
// request body and drains the response, the handler thread reads and writes
// through Http2RequestBody and Http2ResponseWriter.
//
// Each direction of the stream is one state, moved only by the transitions
// below; a transition that does not apply in the current state is ignored,
// so a late event (a DATA frame after a reset, a Write after the client went
// away) cannot revive a direction that has ended.
//
// Request body (InState), all under `mu`:
//
//   kHead --dispatch--> kAwaitContinue --first Read--> kContinueAsked
//     |                      |                              | strand sent 100
//     |                      +----- head already fixed ---> kReceiving <--+
//     +--dispatch--> kReceiving / kComplete / kDiscarding
//   receiving (kAwaitContinue, kContinueAsked, kReceiving) --END_STREAM--> kComplete
//   receiving --handler done, or answered without one--> kDiscarding --END_STREAM--> kComplete
//   any --stream closed on the wire, or connection lost--> kClosed
//
//   The strand moves every edge except two: the handler's first Read asks
//   for 100-continue, and the handler's end starts discarding.
//
// Response (OutState), all under `mu`:
//
//   kNoHead --handler fixes status and fields--> kHeadFixed --strand submits--> kSending
//   kSending --provider finds nothing to send--> kParked --strand resumes--> kSending
//   kSending or kParked --END_STREAM sent--> kEnded
//   kNoHead..kParked --handler aborts or its client stalls--> kResetAsked --strand sends RST_STREAM--> kReset
//   any but kEnded --stream closed on the wire, or connection lost--> kReset
//
//   The handler moves kNoHead -> kHeadFixed and asks for resets; the strand
//   moves every other edge (the 431 and 503 answers fix the head on the
//   strand, with no handler).
//
// The handler's life (HandlerState) is the strand's alone: it starts the
// handler and learns on the strand that the handler returned.
//
// Ownership: the session owns each stream (its stream table) until nghttp2
// reports the stream closed; a running handler's task holds the stream and
// the session, so neither goes away under a handler. The stream refers back
// to its session weakly: a stream that outlives its session asks nobody for
// service. nghttp2 sees the stream as a raw pointer (stream user data, data
// source), valid because the table entry outlives nghttp2's stream: it is
// dropped in the close callback, or after the nghttp2 session is deleted.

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

enum class InState {
  kHead,            // the request head is arriving; no body is taken yet
  kAwaitContinue,   // the client waits for 100-continue; the first Read asks for it
  kContinueAsked,   // the handler wants the body; the strand is to send 100
  kReceiving,       // body bytes flow to the handler
  kComplete,        // END_STREAM arrived; what is buffered is all there is
  kDiscarding,      // nobody reads any more; DATA is credited and dropped
  kClosed,          // the stream is gone; reads fail
};

enum class OutState {
  kNoHead,      // the status is not fixed; bytes written so far are buffered
  kHeadFixed,   // status and fields are final, not yet handed to nghttp2
  kSending,     // the head is submitted; nghttp2 pulls the body as the window allows
  kParked,      // the body provider waits for the handler to write more
  kEnded,       // END_STREAM went out: the response is complete on the wire
  kResetAsked,  // the response cannot complete; the strand is to reset the stream
  kReset,       // reset, or the stream closed before the response ended
};

enum class HandlerState { kNone, kRunning, kReturned };

class Http2Stream : public std::enable_shared_from_this<Http2Stream> {
 public:
  Http2Stream(std::int32_t id, std::weak_ptr<Http2StreamOwner> owner) : id(id), owner_(std::move(owner)) {}

  const std::int32_t id;

  // Built by the strand from the HEADERS frame, then handed to the handler.
  Request request;
  std::size_t header_bytes = 0;
  bool header_overflow = false;
  std::string cookies;

  // Strand only.
  std::shared_ptr<RequestContext> context;  // set when the handler starts
  HandlerState handler = HandlerState::kNone;
  // How long the handler's reads and writes wait for the client to move.
  // Set before the handler starts, read-only afterwards.
  std::chrono::milliseconds progress_timeout{0};

  // Everything below is guarded by `mu`.
  std::mutex mu;
  std::condition_variable cv;

  InState in_state = InState::kHead;
  Http2ByteQueue in;  // bounded by the stream's receive window
  std::size_t consume_pending = 0;  // read or dropped, not yet credited to the peer
  std::size_t discarded = 0;        // DATA bytes dropped on arrival

  OutState out_state = OutState::kNoHead;
  Http2ByteQueue out;  // bounded by the writer's buffer limit
  // Set together with kHeadFixed and never changed afterwards.
  int status = 0;
  Headers headers;
  bool body_allowed = true;
  // The handler has written its last byte. Not a response state: a complete
  // body may still wait for its head to go out or for the peer's window,
  // so it is independent of kHeadFixed, kSending and kParked. Never set
  // together with kResetAsked: a response that is to be reset has no end.
  bool out_complete = false;

  // Condition-variable bookkeeping, not stream states: the strand notifies
  // only when a thread is actually waiting.
  bool reader_waiting = false;
  bool writer_waiting = false;
  // A service pass is queued; further requests share it.
  bool service_posted = false;

  // ---- state queries (with `mu` held) ----
  bool Closed() const { return in_state == InState::kClosed; }
  // The handler may still be given request bytes.
  bool InReceiving() const {
    return in_state == InState::kAwaitContinue || in_state == InState::kContinueAsked ||
           in_state == InState::kReceiving;
  }
  // The response can still take bytes.
  bool OutOpen() const {
    return out_state != OutState::kEnded && out_state != OutState::kResetAsked && out_state != OutState::kReset;
  }
  // The response's body bytes have all been taken from the buffer.
  bool OutDrained() const { return out_complete && out.empty(); }

  // ---- request body transitions (with `mu` held) ----

  // Strand: the head is complete and the body goes to a handler (or, with
  // `taken` false, to nobody).
  void StartInputLocked(bool end_stream, bool expect_continue, bool taken);
  // Strand: END_STREAM arrived.
  void EndInputLocked();
  // Handler: the first Read; asks for 100-continue when the client waits for
  // it and no final status is fixed yet.
  void ReadBeginsLocked();
  // Strand: a pending 100-continue was dealt with; true when it must go out.
  bool TakeContinueLocked();
  // Handler done, or answered without one: stop taking the body, and hand
  // back the credit of what is buffered. True when there is credit to return.
  bool DiscardInputLocked();
  // Strand: a DATA chunk arrived; false when nobody takes it (the caller
  // credits and drops it).
  bool TakeDataLocked(const char* data, std::size_t len);

  // ---- response transitions (with `mu` held) ----

  // Handler (or the strand for an answer without handler): the head is final.
  // Returns false, changing nothing, when the response is past kNoHead.
  bool FixHeadLocked(int final_status, Headers fields, bool with_body);
  // Strand: the head went to nghttp2.
  void HeadSubmittedLocked();
  // Strand (body provider): nothing to send now.
  void ParkLocked();
  // Strand: take a parked body back up when it has something to send; true
  // when nghttp2 must be told.
  bool ResumeLocked();
  // Strand: END_STREAM went out.
  void EndOutputLocked();
  // Handler: the response cannot complete.
  void AskResetLocked();
  // Strand: a reset the handler asked for is due; true once.
  bool TakeResetLocked();
  // Strand: the stream reset itself.
  void ResetOutputLocked();

  // Strand: the stream ended on the wire or its connection died. Wakes the
  // handler; its reads and writes fail from now on. Returns the request bytes
  // received but never credited back.
  std::size_t CloseLocked();

  // Asks for a service pass unless one is already queued.
  void RequestServiceLocked();

 private:
  const std::weak_ptr<Http2StreamOwner> owner_;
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
