#include "http/connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <cstring>

#include "common/trim.h"
#include "http/http2_session.h"
#include "http/socket_address.h"

namespace quillon::http {

namespace {

namespace asio = boost::asio;
namespace beast_http = boost::beast::http;
using Clock = std::chrono::steady_clock;

// Heads are read into a small buffer that grows only for large heads; bodies
// get a larger one.
constexpr std::size_t kHeadBuffer = 4 * 1024;
constexpr std::size_t kReadBuffer = 16 * 1024;
// A handler that leaves more unread than this gets its connection closed
// instead of drained.
constexpr std::size_t kMaxDrain = 256 * 1024;
// A connection closing with input still coming reads it away for this long
// (and at most this much), so that the kernel does not reset the connection
// and destroy the answer before the client has read it.
constexpr auto kLingerTime = std::chrono::milliseconds(500);
constexpr std::size_t kMaxLinger = 4 * kMaxDrain;
// What a client is told to wait before trying again when every handler
// thread is busy.
constexpr int kRetryAfterSeconds = 5;

std::int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

bool IsHttp2(TlsStream& tls) {
  const unsigned char* proto = nullptr;
  unsigned int len = 0;
  SSL_get0_alpn_selected(tls.native_handle(), &proto, &len);
  return len == 2 && std::memcmp(proto, "h2", 2) == 0;
}

std::string CannedAnswer(int status, std::string_view message, std::string_view extra_fields = {}) {
  std::string body = std::to_string(status) + " " + std::string(StatusText(status));
  if (!message.empty()) body += ": " + std::string(message);
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(StatusText(status)) +
         "\r\nContent-Type: text/plain; charset=utf-8\r\n" + std::string(extra_fields) +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace

bool HasFoldedLine(std::string_view head) {
  // The request line cannot be folded; a field line starting with white space
  // continues the one before it. The final blank line ends the scan.
  for (std::size_t nl = head.find('\n'); nl != std::string_view::npos && nl + 1 < head.size();
       nl = head.find('\n', nl + 1)) {
    const char next = head[nl + 1];
    if (next == ' ' || next == '\t') return true;
  }
  return false;
}

std::string_view CheckFraming(const Headers& headers, bool folded) {
  if (folded) return "folded header line";
  const auto codings = headers.Values("Transfer-Encoding");
  bool any = false;
  for (const auto& f : headers.fields()) {
    if (EqualsIgnoreCase(f.first, "Transfer-Encoding")) any = true;
  }
  if (!any) return "";
  if (headers.Has("Content-Length")) return "Transfer-Encoding together with Content-Length";
  int count = 0;
  bool chunked_last = false;
  for (std::string_view list : codings) {
    for (;;) {
      const std::size_t comma = list.find(',');
      const std::string_view item = TrimOws(list.substr(0, comma));
      if (!item.empty()) {
        ++count;
        chunked_last = EqualsIgnoreCase(item, "chunked");
      }
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }
  // Codings other than chunked are not decoded here, and chunked anywhere but
  // once and last leaves the body's end unknown.
  if (count != 1 || !chunked_last) return "unsupported Transfer-Encoding";
  return "";
}

class Connection::Body final : public RequestBody {
 public:
  explicit Body(Connection& c) : c_(c) {}
  Result<std::size_t> Read(std::span<char> buf) override { return c_.ReadBody(buf); }

 private:
  Connection& c_;
};

Connection::Connection(std::shared_ptr<ServerContext> server, Socket socket)
    : server_(std::move(server)),
      strand_(asio::make_strand(socket.get_executor())),
      fd_(socket.native_handle()),
      timer_(strand_) {
  remote_address_ = RemoteAddress(fd_);
  boost::system::error_code ec;
  socket.native_non_blocking(true, ec);
  // A TLS connection gets its TLS stream once the client speaks (BeginTls).
  plain_.emplace(std::move(socket));
}

Connection::~Connection() {
  if (id_ != 0) server_->connections->Remove(id_);
}

void Connection::Start() {
  id_ = server_->connections->Add(weak_from_this());
  server_->connections->WatchHangUp(id_, fd_);
  asio::post(strand_, [self = shared_from_this()] {
    if (self->server_->stopping) {
      self->CloseSocket();
      return;
    }
    self->SetDeadline(self->server_->options.read_header_timeout);
    self->ResetRequest();
    if (self->server_->tls) {
      // A TLS stream holds about 80 KiB of buffers from the start; a client
      // that connects and says nothing is given none.
      self->plain_->async_wait(Socket::wait_read,
                               asio::bind_executor(self->strand_, [self](const boost::system::error_code& ec) {
                                 self->BeginTls(ec);
                               }));
    } else {
      self->phase_ = Phase::kIdle;
      self->AwaitHead();
    }
  });
}

void Connection::Shutdown() {
  // An idle connection closes now; a busy one after its request. The
  // handler side checks `stopping` after it made the connection idle, so one
  // of the two always sees the other.
  const Phase phase = phase_.load();
  if (phase == Phase::kIdle || phase == Phase::kHandshake) ::shutdown(fd_, SHUT_RDWR);
}

void Connection::PeerHungUp() {
  std::lock_guard lock(mu_);
  hung_up_ = true;
  if (running_) running_->Cancel();
}

// ---- event loop ----

void Connection::BeginTls(const boost::system::error_code& ec) {
  if (ec || phase_ == Phase::kClosed) {
    CloseSocket();
    return;
  }
  tls_ = std::make_shared<TlsStream>(std::move(*plain_), *server_->tls);
  plain_.reset();
  tls_->next_layer().set_progress_timeout(server_->options.idle_timeout);
  tls_->async_handshake(asio::ssl::stream_base::server,
                        asio::bind_executor(strand_, [self = shared_from_this()](const boost::system::error_code& ec) {
                          self->OnHandshake(ec);
                        }));
}

void Connection::OnHandshake(const boost::system::error_code& ec) {
  if (ec || phase_ == Phase::kClosed) {
    CloseSocket();
    return;
  }
  if (IsHttp2(*tls_)) {
    // The connection becomes an HTTP/2 session, which registers under the
    // same id; this object only lets go.
    phase_ = Phase::kClosed;
    timer_.cancel();
    Http2Options h2;
    h2.idle_timeout = server_->options.idle_timeout;
    h2.progress_timeout = server_->options.idle_timeout;
    h2.remote_address = remote_address_;
    h2.max_header_list_size = server_->options.max_header_bytes;
    const std::uint64_t id = std::exchange(id_, 0);
    auto set = server_->connections;
    auto session = StartHttp2Session(tls_, server_->handler, server_->pool, std::move(h2), [set, id] { set->Remove(id); });
    set->Replace(id, session);
    if (server_->stopping) session->Shutdown();
    return;
  }
  phase_ = Phase::kIdle;
  AwaitHead();
}

void Connection::AwaitHead() {
  auto self = shared_from_this();
  if (tls_) {
    (void)Reserve(server_->options.max_header_bytes + kReadBuffer);
    tls_->async_read_some(asio::buffer(in_.data() + in_end_, in_.size() - in_end_),
                          asio::bind_executor(strand_, [self](const boost::system::error_code& ec, std::size_t n) {
                            self->OnReadable(ec, n);
                          }));
  } else {
    // Waiting needs no buffer: an idle connection holds none.
    plain_->async_wait(Socket::wait_read, asio::bind_executor(strand_, [self](const boost::system::error_code& ec) {
                         self->OnReadable(ec, 0);
                       }));
  }
}

void Connection::OnReadable(const boost::system::error_code& ec, std::size_t n) {
  if (ec || phase_ == Phase::kClosed) {
    CloseSocket();
    return;
  }
  if (tls_) {
    if (n == 0) {
      CloseSocket();
      return;
    }
    in_end_ += n;
  } else {
    if (!Reserve(server_->options.max_header_bytes + kReadBuffer)) {
      AnswerAndClose(CannedAnswer(431, ""));
      return;
    }
    const ssize_t got = ::recv(fd_, in_.data() + in_end_, in_.size() - in_end_, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      CloseSocket();
      return;
    }
    if (got < 0) {
      AwaitHead();
      return;
    }
    in_end_ += static_cast<std::size_t>(got);
  }
  if (awaiting_body_) {
    awaiting_body_ = false;
    Dispatch();
    return;
  }
  const bool started = head_started_;
  switch (ParseHead()) {
    case HeadResult::kReady:
      if (BodyNotBegun()) {
        AwaitBody();
        return;
      }
      Dispatch();
      return;
    case HeadResult::kBad:
      AnswerAndClose(std::move(bad_answer_));
      return;
    case HeadResult::kMore:
      break;
  }
  if (head_started_ && !started) {
    // From the first byte of a head the client has the header time to send
    // the rest; a fresh connection had it from the start.
    phase_ = Phase::kHead;
    if (served_) SetDeadline(server_->options.read_header_timeout);
  }
  if (in_end_ == in_.size() && !Reserve(server_->options.max_header_bytes + kReadBuffer)) {
    AnswerAndClose(CannedAnswer(431, ""));
    return;
  }
  AwaitHead();
}

bool ServerContext::TakeLoopThread() {
  unsigned busy = loop_handlers.load();
  while (busy + 1 < loop_threads.load()) {
    if (loop_handlers.compare_exchange_weak(busy, busy + 1)) return true;
  }
  return false;
}

void Connection::Dispatch() {
  phase_ = Phase::kQueued;
  served_ = true;
  auto self = shared_from_this();
  // Handing a request to a handler thread costs two thread wake-ups, more
  // than all the rest of a small request. While another event-loop thread is
  // free to keep the loop going, the thread that read the head serves the
  // request itself; it blocks exactly as a handler thread would.
  if (server_->TakeLoopThread()) {
    Run();
    server_->ReleaseLoopThread();
    return;
  }
  server_->pool->Submit([self] { self->Run(); },
                        [self] { asio::post(self->strand_, [self] { self->Reject(); }); });
}

void Connection::AwaitBody() {
  // A thread is taken once the body has begun to arrive: a client that
  // announces a body and sends none holds no thread and nothing a handler
  // would take, and is closed after the idle time.
  awaiting_body_ = true;
  phase_ = Phase::kHead;
  SetDeadline(server_->options.idle_timeout);
  AwaitHead();
}

void Connection::Reject() {
  AnswerAndClose(CannedAnswer(503, "too many requests in progress",
                              "Retry-After: " + std::to_string(kRetryAfterSeconds) + "\r\n"));
}

void Connection::AnswerAndClose(std::string text) {
  phase_ = Phase::kLinger;
  SetDeadline(std::chrono::duration_cast<std::chrono::milliseconds>(kLingerTime) + std::chrono::seconds(1));
  bad_answer_ = std::move(text);
  auto done = asio::bind_executor(strand_, [self = shared_from_this()](const boost::system::error_code& ec,
                                                                      std::size_t) {
    if (ec) {
      self->CloseSocket();
      return;
    }
    self->Linger();
  });
  if (tls_) {
    asio::async_write(*tls_, asio::buffer(bad_answer_), std::move(done));
  } else {
    asio::async_write(*plain_, asio::buffer(bad_answer_), std::move(done));
  }
}

void Connection::Linger() {
  if (phase_ != Phase::kLinger) {
    phase_ = Phase::kLinger;
    SetDeadline(std::chrono::duration_cast<std::chrono::milliseconds>(kLingerTime));
  }
  ::shutdown(fd_, SHUT_WR);
  Socket& raw = tls_ ? tls_->next_layer().socket() : *plain_;
  raw.async_wait(Socket::wait_read, asio::bind_executor(strand_, [self = shared_from_this()](
                                                                     const boost::system::error_code& ec) {
                   self->OnLingerRead(ec, 0);
                 }));
}

void Connection::OnLingerRead(const boost::system::error_code& ec, std::size_t) {
  if (ec || phase_ == Phase::kClosed) {
    CloseSocket();
    return;
  }
  char scratch[8192];
  for (;;) {
    // Raw bytes, TLS or not: nobody decrypts what is thrown away.
    const ssize_t n = ::recv(fd_, scratch, sizeof scratch, MSG_DONTWAIT);
    if (n > 0) {
      lingered_ += static_cast<std::size_t>(n);
      if (lingered_ > kMaxLinger) break;
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      Linger();
      return;
    }
    break;
  }
  CloseSocket();
}

void Connection::SetDeadline(std::chrono::milliseconds from_now) {
  deadline_.store(NowNanos() + std::chrono::duration_cast<std::chrono::nanoseconds>(from_now).count());
  ArmTimer();
}

void Connection::ArmTimer() {
  const std::int64_t d = deadline_.load();
  if (d == 0 || phase_ == Phase::kClosed) return;
  const Clock::time_point at{std::chrono::nanoseconds(d)};
  if (timer_armed_ && timer_at_ <= at) return;  // fires first and checks again
  timer_armed_ = true;
  timer_at_ = at;
  timer_.expires_at(at);
  timer_.async_wait(asio::bind_executor(strand_, [weak = weak_from_this()](const boost::system::error_code& ec) {
    if (ec) return;  // re-armed or cancelled
    if (auto self = weak.lock()) self->OnTimer();
  }));
}

void Connection::OnTimer() {
  timer_armed_ = false;
  const Phase phase = phase_.load();
  if (phase == Phase::kClosed) return;
  const std::int64_t now = NowNanos();
  if (phase == Phase::kQueued || phase == Phase::kRunning) {
    // The handler side has its own limits; look again once an idle period
    // could have passed since it gave the connection back.
    deadline_.store(std::max(deadline_.load(), now + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                        server_->options.idle_timeout)
                                                        .count()));
    ArmTimer();
    return;
  }
  if (now >= deadline_.load()) {
    // Wakes the pending operation, which then closes.
    ::shutdown(fd_, SHUT_RDWR);
    return;
  }
  ArmTimer();
}

void Connection::CloseSocket() {
  phase_ = Phase::kClosed;
  boost::system::error_code ec;
  if (tls_) {
    tls_->next_layer().socket().close(ec);
  } else if (plain_) {
    plain_->close(ec);
  }
}

// ---- either side ----

void Connection::ResetRequest() {
  request_.method.clear();
  request_.target.clear();
  request_.host.clear();
  request_.headers.Clear();
  request_.content_length.reset();
  request_.body = nullptr;
  request_.remote_address = remote_address_;
  request_.tls = server_->tls != nullptr;
  request_.protocol_major = 1;
  request_.protocol_minor = 1;
  request_.context.reset();
  head_started_ = false;
  body_done_ = false;
  expect_continue_ = false;
  body_error_.reset();
  direct_left_.reset();
  parser_.emplace(request_);
  parser_->eager(false);
  parser_->body_limit(boost::none);
  const std::size_t limit = server_->options.max_header_bytes;
  parser_->header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(limit, UINT32_MAX)));
}

bool Connection::Reserve(std::size_t limit) {
  if (in_.empty()) in_.resize(kHeadBuffer);
  if (in_end_ < in_.size()) return true;
  if (in_begin_ > 0) {
    std::memmove(in_.data(), in_.data() + in_begin_, in_end_ - in_begin_);
    in_end_ -= in_begin_;
    in_begin_ = 0;
    return true;
  }
  if (in_.size() >= limit) return false;
  in_.resize(std::min(limit, in_.size() * 2));
  return true;
}

Connection::HeadResult Connection::ParseHead() {
  // Blank lines before a request line are tolerated.
  while (!head_started_ && in_begin_ < in_end_ && (in_[in_begin_] == '\r' || in_[in_begin_] == '\n')) ++in_begin_;
  if (in_begin_ == in_end_) return HeadResult::kMore;
  head_started_ = true;
  const std::size_t head_begin = in_begin_;
  boost::system::error_code ec;
  const std::size_t n = parser_->put(asio::buffer(in_.data() + in_begin_, in_end_ - in_begin_), ec);
  in_begin_ += n;
  if (ec == beast_http::error::need_more || (!ec && !parser_->is_header_done())) return HeadResult::kMore;
  if (ec) {
    const bool too_big = ec == beast_http::error::header_limit;
    bad_answer_ = CannedAnswer(too_big ? 431 : 400, too_big ? "" : "malformed request");
    return HeadResult::kBad;
  }
  const int version = parser_->version();
  if (version / 10 != 1) {
    bad_answer_ = CannedAnswer(505, "unsupported protocol version");
    return HeadResult::kBad;
  }
  request_.protocol_minor = version % 10;
  if (parser_->host_count() > 1) {
    bad_answer_ = CannedAnswer(400, "too many Host headers");
    return HeadResult::kBad;
  }
  if (request_.protocol_minor >= 1 && parser_->host_count() == 0) {
    bad_answer_ = CannedAnswer(400, "missing required Host header");
    return HeadResult::kBad;
  }
  const std::string_view head(in_.data() + head_begin, in_begin_ - head_begin);
  if (const std::string_view bad = CheckFraming(request_.headers, HasFoldedLine(head)); !bad.empty()) {
    bad_answer_ = CannedAnswer(400, bad);
    return HeadResult::kBad;
  }
  if (!parser_->chunked()) {
    auto length = parser_->content_length();
    request_.content_length = length ? *length : 0;
  }
  const std::string_view expect = request_.headers.Get("Expect");
  if (!expect.empty()) {
    if (!EqualsIgnoreCase(expect, "100-continue")) {
      bad_answer_ = CannedAnswer(417, "");
      return HeadResult::kBad;
    }
    expect_continue_ = request_.protocol_minor >= 1;
  }
  body_done_ = parser_->is_done();
  return HeadResult::kReady;
}

// ---- handler thread ----

void Connection::Run() {
  phase_ = Phase::kRunning;
  auto self = shared_from_this();
  if (!transport_) {
    transport_ = tls_ ? MakeTlsTransport(*tls_) : MakePlainTransport(*plain_, server_->options.idle_timeout);
    response_.emplace(*transport_, !tls_);
    body_ = std::make_unique<Body>(*this);
  }
  for (;;) {
    request_.body = body_.get();
    Exchange();
    if (!response_->keep_alive()) {
      if (!body_done_ || in_begin_ != in_end_) {
        asio::post(strand_, [self] { self->Linger(); });
      } else {
        CloseSocket();
      }
      return;
    }
    ResetRequest();
    if (in_begin_ != in_end_) {
      // The next request is here already: serve it on this thread, unless
      // it announces a body that has not begun.
      switch (ParseHead()) {
        case HeadResult::kReady:
          if (BodyNotBegun()) {
            response_->ReleaseBuffer();
            asio::post(strand_, [self] { self->AwaitBody(); });
            return;
          }
          continue;
        case HeadResult::kBad:
          asio::post(strand_, [self] { self->AnswerAndClose(std::move(self->bad_answer_)); });
          return;
        case HeadResult::kMore:
          break;
      }
    }
    response_->ReleaseBuffer();
    if (in_begin_ == in_end_) {
      in_begin_ = in_end_ = 0;
      if (!tls_) in_ = std::vector<char>();
    }
    // Idle until the next request, on the event loop.
    const bool partial = head_started_;
    deadline_.store(NowNanos() + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     partial ? server_->options.read_header_timeout : server_->options.idle_timeout)
                                     .count());
    phase_ = partial ? Phase::kHead : Phase::kIdle;
    if (server_->stopping) {
      Phase idle = Phase::kIdle;
      if (phase_.compare_exchange_strong(idle, Phase::kClosed)) {
        CloseSocket();
        return;
      }
    }
    if (partial) {
      asio::post(strand_, [self] {
        self->ArmTimer();
        self->AwaitHead();
      });
    } else {
      AwaitHead();
    }
    return;
  }
}

void Connection::Exchange() {
  auto context = std::make_shared<RequestContext>();
  request_.context = context;
  {
    std::lock_guard lock(mu_);
    running_ = context;
    if (hung_up_) context->Cancel();
  }
  const bool keep_alive = parser_->keep_alive() && !server_->stopping;
  response_->Reset(request_.method == "HEAD", request_.protocol_minor, keep_alive, context.get());
  try {
    server_->handler->ServeHTTP(*response_, request_);
  } catch (...) {
    // A failing handler costs its own request, never the server.
    response_->DisableKeepAlive();
    if (!response_->head_sent() && !response_->HeaderWritten()) {
      response_->header().Clear();
      Error(*response_, "Internal Server Error", 500);
    }
  }
  {
    std::lock_guard lock(mu_);
    running_.reset();
  }
  if (!body_done_) {
    // Unread body: a client still waiting for 100 Continue never sends it; a
    // short rest is read away so the connection can be reused.
    if (expect_continue_ || body_error_ || !DrainBody(kMaxDrain)) response_->DisableKeepAlive();
  }
  if (server_->stopping) response_->DisableKeepAlive();
  (void)response_->Finish();
  if (server_->stopping) response_->DisableKeepAlive();
}

Result<std::size_t> Connection::ReadBody(std::span<char> buf) {
  if (body_done_) return 0;
  if (body_error_) return std::unexpected(*body_error_);
  if (expect_continue_) {
    expect_continue_ = false;
    if (auto ok = response_->WriteContinue(); !ok) {
      body_error_ = ok.error();
      return std::unexpected(*body_error_);
    }
  }
  if (buf.empty()) return 0;
  if (direct_left_ || (in_begin_ == in_end_ && !parser_->chunked() && buf.size() >= kReadBuffer)) {
    return ReadBodyDirect(buf);
  }
  if (in_.size() < kReadBuffer) in_.resize(kReadBuffer);
  for (;;) {
    if (in_begin_ < in_end_) {
      parser_->SetOutput(buf);
      boost::system::error_code ec;
      const std::size_t n = parser_->put(asio::buffer(in_.data() + in_begin_, in_end_ - in_begin_), ec);
      in_begin_ += n;
      if (ec && ec != beast_http::error::need_more) {
        body_error_ = quillon::Error(ErrorKind::kInvalidArgument, "http: malformed request body: " + ec.message());
        // The framing is lost: the answer is ours (400), whatever the handler
        // makes of the failed read, and the connection closes after it.
        if (!response_->head_sent()) {
          (void)Http1Response::WriteBadRequest(*transport_, 400, "malformed request body");
          response_->Abandon();
        }
        if (request_.context) request_.context->Cancel();
        return std::unexpected(*body_error_);
      }
      if (parser_->is_done()) body_done_ = true;
      if (parser_->copied() > 0) return parser_->copied();
      if (body_done_) return 0;
      if (!ec && n > 0) continue;
    }
    // The body never needs more than one buffer of look-ahead.
    if (!Reserve(kReadBuffer)) {
      body_error_ = quillon::Error(ErrorKind::kInvalidArgument, "http: malformed request body: chunk header too long");
      if (!response_->head_sent()) {
        (void)Http1Response::WriteBadRequest(*transport_, 400, "malformed request body");
        response_->Abandon();
      }
      return std::unexpected(*body_error_);
    }
    auto n = transport_->ReadSome(std::span<char>(in_.data() + in_end_, in_.size() - in_end_));
    if (!n || *n == 0) {
      // The peer left, or sent nothing for the whole progress timeout.
      body_error_ = n ? PeerGone() : n.error();
      if (request_.context) request_.context->Cancel();
      return std::unexpected(*body_error_);
    }
    in_end_ += *n;
  }
}

Result<std::size_t> Connection::ReadBodyDirect(std::span<char> buf) {
  // A fixed-length body of which nothing is buffered goes from the socket
  // into the handler's buffer at once: one read per buffer instead of one per
  // look-ahead buffer, and no copy. It never reads past the body, so a
  // pipelined request behind it stays in the socket for the head reader.
  if (!direct_left_) direct_left_ = parser_->content_length_remaining().value_or(0);
  if (*direct_left_ == 0) {
    body_done_ = true;
    return 0;
  }
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(*direct_left_, buf.size()));
  auto n = transport_->ReadSome(buf.first(want));
  if (!n || *n == 0) {
    body_error_ = n ? PeerGone() : n.error();
    if (request_.context) request_.context->Cancel();
    return std::unexpected(*body_error_);
  }
  *direct_left_ -= *n;
  if (*direct_left_ == 0) body_done_ = true;
  return *n;
}

bool Connection::DrainBody(std::size_t limit) {
  char scratch[8192];
  std::size_t total = 0;
  while (!body_done_) {
    if (total >= limit) return false;
    auto n = ReadBody(std::span<char>(scratch, sizeof scratch));
    if (!n) return false;
    total += *n;
  }
  return true;
}

}  // namespace quillon::http
