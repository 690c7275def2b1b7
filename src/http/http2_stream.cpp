#include "http/http2_stream.h"

#include "http/transport.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <utility>

namespace quillon::http {

// ---- request body transitions ----

void Http2Stream::StartInputLocked(bool end_stream, bool expect_continue, bool taken) {
  if (in_state != InState::kHead) return;
  if (end_stream) {
    in_state = InState::kComplete;
  } else if (!taken) {
    in_state = InState::kDiscarding;
  } else {
    in_state = expect_continue ? InState::kAwaitContinue : InState::kReceiving;
  }
}

void Http2Stream::EndInputLocked() {
  if (!InReceiving() && in_state != InState::kDiscarding) return;
  in_state = InState::kComplete;
  if (reader_waiting) cv.notify_all();
}

void Http2Stream::ReadBeginsLocked() {
  if (in_state != InState::kAwaitContinue) return;
  if (out_state != OutState::kNoHead) {
    // A final status is on its way; the client reads no 100 after it.
    in_state = InState::kReceiving;
    return;
  }
  in_state = InState::kContinueAsked;
  RequestServiceLocked();
}

bool Http2Stream::TakeContinueLocked() {
  if (in_state != InState::kContinueAsked) return false;
  in_state = InState::kReceiving;
  return out_state == OutState::kNoHead;
}

bool Http2Stream::DiscardInputLocked() {
  if (InReceiving() || in_state == InState::kHead) in_state = InState::kDiscarding;
  if (in.empty()) return false;
  consume_pending += in.size();
  in.Clear();
  return true;
}

bool Http2Stream::TakeDataLocked(const char* data, std::size_t len) {
  if (!InReceiving()) return false;
  in.Append(data, len);
  if (reader_waiting) cv.notify_all();
  return true;
}

// ---- response transitions ----

bool Http2Stream::FixHeadLocked(int final_status, Headers fields, bool with_body) {
  if (out_state != OutState::kNoHead) return false;
  status = final_status;
  headers = std::move(fields);
  body_allowed = with_body;
  out_state = OutState::kHeadFixed;
  return true;
}

void Http2Stream::HeadSubmittedLocked() {
  if (out_state == OutState::kHeadFixed) out_state = OutState::kSending;
}

void Http2Stream::ParkLocked() {
  if (out_state == OutState::kSending) out_state = OutState::kParked;
}

bool Http2Stream::ResumeLocked() {
  if (out_state != OutState::kParked || (out.empty() && !out_complete)) return false;
  out_state = OutState::kSending;
  return true;
}

void Http2Stream::EndOutputLocked() {
  if (out_state == OutState::kSending || out_state == OutState::kParked) out_state = OutState::kEnded;
}

void Http2Stream::AskResetLocked() {
  if (OutOpen()) out_state = OutState::kResetAsked;
}

bool Http2Stream::TakeResetLocked() {
  if (out_state != OutState::kResetAsked) return false;
  out_state = OutState::kReset;
  return true;
}

void Http2Stream::ResetOutputLocked() {
  if (out_state != OutState::kEnded) out_state = OutState::kReset;
}

std::size_t Http2Stream::CloseLocked() {
  if (in_state == InState::kClosed) return 0;
  in_state = InState::kClosed;
  ResetOutputLocked();
  const std::size_t unconsumed = in.size() + std::exchange(consume_pending, 0);
  in.Clear();
  cv.notify_all();
  return unconsumed;
}

void Http2Stream::RequestServiceLocked() {
  if (service_posted) return;
  service_posted = true;
  if (const std::shared_ptr<Http2StreamOwner> owner = owner_.lock()) owner->ServiceStream(shared_from_this());
}

namespace {

quillon::Error StreamGone() { return quillon::Error(ErrorKind::kCancelled, "http2 stream closed"); }

// Waits on the stream for at most its progress timeout; false when the client
// moved nothing for that long, which resets the stream. Needs `lock` on s.mu.
bool WaitForPeer(Http2Stream& s, std::unique_lock<std::mutex>& lock) {
  if (s.progress_timeout.count() <= 0) {
    s.cv.wait(lock);
    return true;
  }
  if (s.cv.wait_for(lock, s.progress_timeout) == std::cv_status::no_timeout) return true;
  s.AskResetLocked();
  s.RequestServiceLocked();
  return false;
}

}  // namespace

Result<std::size_t> Http2RequestBody::Read(std::span<char> buf) {
  std::unique_lock lock(s_.mu);
  s_.ReadBeginsLocked();
  for (;;) {
    if (s_.Closed()) return Fail(StreamGone());
    if (!s_.in.empty()) {
      const std::size_t n = s_.in.Take(buf.data(), buf.size());
      // Credit the window back only for what the handler has taken, so the
      // peer can never have more in flight than the stream's buffer holds.
      s_.consume_pending += n;
      if (n > 0) s_.RequestServiceLocked();
      return n;
    }
    if (!s_.InReceiving() || buf.empty()) return 0;
    s_.reader_waiting = true;
    const bool moved = WaitForPeer(s_, lock);
    s_.reader_waiting = false;
    if (!moved) return Fail(StalledPeer());
  }
}

void Http2ResponseWriter::WriteHeader(int status) {
  if (status_ != 0) return;
  // Informational answers other than 100-continue (sent by the body reader)
  // carry nothing a handler needs; only the final status counts.
  if (status >= 100 && status < 200) return;
  if (status < 200 || status > 999) status = 500;
  status_ = status;
  body_allowed_ = !head_request_ && status != 204 && status != 304;
  head_ = header_;
  if (const std::string_view cl = head_.Get("Content-Length"); !cl.empty()) {
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(cl.data(), cl.data() + cl.size(), n);
    if (ec == std::errc() && end == cl.data() + cl.size()) {
      declared_length_ = n;
    } else {
      head_.Remove("Content-Length");  // unusable; the body is framed by END_STREAM instead
    }
  }
}

void Http2ResponseWriter::FixHeadLocked() {
  if (s_.FixHeadLocked(status_, head_, body_allowed_)) s_.RequestServiceLocked();
}

Result<std::size_t> Http2ResponseWriter::Write(std::span<const char> data) {
  if (status_ == 0) WriteHeader(200);
  if (!body_allowed_ || !declared_length_ || written_ + data.size() <= *declared_length_) return Buffer(data);
  // Sending more than announced would break the framing for the client.
  const std::size_t allowed = static_cast<std::size_t>(*declared_length_ - written_);
  if (auto n = Buffer(data.first(allowed)); !n) return n;
  return Fail("http2: response body longer than its content-length");
}

Result<std::size_t> Http2ResponseWriter::Buffer(std::span<const char> data) {
  std::unique_lock lock(s_.mu);
  if (!s_.OutOpen()) return Fail(StreamGone());
  if (!body_allowed_) {
    dropped_ += data.size();
    return data.size();
  }
  std::size_t done = 0;
  while (done < data.size()) {
    if (!s_.OutOpen()) return Fail(StreamGone());
    const std::size_t held = s_.out.size();
    if (held >= limit_) {
      // The buffer is full: the head has to go now, and the handler waits
      // until the peer's flow control lets the provider drain some.
      FixHeadLocked();
      if (s_.out_state == OutState::kParked) s_.RequestServiceLocked();
      s_.writer_waiting = true;
      const bool moved = WaitForPeer(s_, lock);
      s_.writer_waiting = false;
      if (!moved) return Fail(StalledPeer());
      continue;
    }
    const std::size_t take = std::min(data.size() - done, limit_ - held);
    s_.out.Append(data.data() + done, take);
    done += take;
    written_ += take;
    if (s_.out_state == OutState::kParked) s_.RequestServiceLocked();
  }
  return done;
}

Status Http2ResponseWriter::Flush() {
  if (status_ == 0) WriteHeader(200);
  std::lock_guard lock(s_.mu);
  if (!s_.OutOpen()) return Fail(StreamGone());
  FixHeadLocked();
  if (s_.out_state == OutState::kParked && !s_.out.empty()) s_.RequestServiceLocked();
  return {};
}

void Http2ResponseWriter::Finish() {
  if (status_ == 0) WriteHeader(200);
  if (body_allowed_ && declared_length_ && written_ < *declared_length_) {
    // Ending here would pass a short body off as complete.
    Abort();
    return;
  }
  std::lock_guard lock(s_.mu);
  // The connection runs a service pass for the stream once the handler has
  // returned; no need to queue another one from here.
  s_.service_posted = true;
  // Whatever of the request body is still unread will never be; hand its
  // flow-control credit back and drop what arrives later.
  s_.DiscardInputLocked();
  // A write that failed (the client stalled, the stream is gone) left the
  // body short: it must not end as if complete.
  if (!s_.OutOpen()) return;
  s_.out_complete = true;
  if (s_.out_state == OutState::kNoHead && !declared_length_) {
    // The whole body is buffered, so its length is known exactly.
    if (body_allowed_) {
      head_.Set("Content-Length", std::to_string(s_.out.size()));
    } else if (head_request_ && dropped_ > 0) {
      head_.Set("Content-Length", std::to_string(dropped_));
    }
  }
  FixHeadLocked();
}

void Http2ResponseWriter::Abort() {
  std::lock_guard lock(s_.mu);
  s_.service_posted = true;  // as in Finish
  // The body stays incomplete, so the provider can never end it cleanly
  // before the reset goes out.
  s_.DiscardInputLocked();
  s_.AskResetLocked();
}

}  // namespace quillon::http
