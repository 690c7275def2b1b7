#include "http/connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/beast/http/error.hpp>
#include <cstring>

#include "http/socket_address.h"

namespace quillon::http {

namespace {

namespace beast_http = boost::beast::http;

constexpr std::size_t kReadBuffer = 16 * 1024;
// A handler that leaves more unread than this gets its connection closed
// instead of drained.
constexpr std::size_t kMaxDrain = 256 * 1024;

bool IsHttp2(const std::shared_ptr<TlsStream>& tls) {
  const unsigned char* proto = nullptr;
  unsigned int len = 0;
  SSL_get0_alpn_selected(tls->native_handle(), &proto, &len);
  return len == 2 && std::memcmp(proto, "h2", 2) == 0;
}

}  // namespace

std::int64_t MonotonicNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class Connection::Body final : public RequestBody {
 public:
  explicit Body(Connection& c) : c_(c) {}
  Result<std::size_t> Read(std::span<char> buf) override { return c_.ReadBody(buf); }

 private:
  Connection& c_;
};

Connection::Connection(ServerCore& core, Socket socket) : core_(core) {
  plain_.emplace(std::move(socket));
  Init();
}

Connection::Connection(ServerCore& core, std::shared_ptr<TlsStream> tls) : core_(core), tls_(std::move(tls)) { Init(); }

void Connection::Init() {
  fd_ = socket().native_handle();
  remote_address_ = RemoteAddress(fd_);
  SetDeadline(core_.options().read_header_timeout);
}

Connection::~Connection() { Close(); }

Socket& Connection::socket() { return tls_ ? tls_->next_layer() : *plain_; }

void Connection::SetDeadline(std::chrono::milliseconds from_now) {
  deadline_.store(MonotonicNanos() + std::chrono::duration_cast<std::chrono::nanoseconds>(from_now).count(),
                  std::memory_order_relaxed);
}

bool Connection::ShouldClose() const {
  return state_.load() == State::kClosing || expired_.load(std::memory_order_relaxed);
}

bool Connection::CloseIfIdle() {
  State expected = State::kIdle;
  if (!state_.compare_exchange_strong(expected, State::kClosing)) return expected == State::kClosing;
  // Wakes whoever waits on the socket; they see kClosing and close.
  ::shutdown(fd_, SHUT_RDWR);
  return true;
}

void Connection::ExpireIfDue(std::int64_t now) {
  const std::int64_t d = deadline_.load(std::memory_order_relaxed);
  if (d == 0 || now < d) return;
  expired_.store(true, std::memory_order_relaxed);
  ::shutdown(fd_, SHUT_RDWR);
}

void Connection::CheckPeer() {
  std::lock_guard lock(mu_);
  if (!running_ || running_->Cancelled()) return;
  pollfd p{fd_, POLLRDHUP, 0};
  if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) running_->Cancel();
}

void Connection::Close() {
  if (closed_) return;
  closed_ = true;
  state_.store(State::kClosing);
  core_.Detached(this);
  boost::system::error_code ec;
  socket().close(ec);
}

void Connection::Detach() {
  if (closed_) return;
  closed_ = true;
  core_.Detached(this);
}

bool Connection::Handshake() {
  boost::system::error_code ec;
  tls_->handshake(boost::asio::ssl::stream_base::server, ec);
  if (ec || ShouldClose()) return false;
  handshake_done_ = true;
  return true;
}

void Connection::Serve() {
  auto self = shared_from_this();
  if (tls_ && !handshake_done_) {
    if (!Handshake()) {
      Close();
      return;
    }
    if (IsHttp2(tls_)) {
      ClearDeadline();
      core_.StartHttp2(std::move(self));
      return;
    }
  }
  if (!transport_) {
    transport_ = tls_ ? MakeTlsTransport(*tls_) : MakePlainTransport(*plain_);
    response_.emplace(*transport_, !tls_);
    body_ = std::make_unique<Body>(*this);
  }
  BorrowBuffers();
  for (;;) {
    switch (ReadHead()) {
      case HeadResult::kClosed:
        Close();
        return;
      case HeadResult::kBad:
        LingeringClose();
        return;
      case HeadResult::kReady:
        break;
    }
    Exchange();
    if (!response_->keep_alive()) {
      if (!body_done_ || in_begin_ != in_end_) {
        LingeringClose();
      } else {
        Close();
      }
      return;
    }
    // Idle until the next request.
    SetDeadline(core_.options().idle_timeout);
    state_.store(State::kIdle);
    if (core_.stopping() || ShouldClose()) {
      Close();
      return;
    }
    if (in_begin_ != in_end_ || transport_->HasBuffered()) continue;
    ReturnBuffers();
    core_.AwaitRequest(std::move(self));
    // Another worker may own the connection already: hands off.
    return;
  }
}

namespace {
// Buffers stay with the thread, not with idle connections.
thread_local std::vector<char> t_spare_in;
}  // namespace

void Connection::BorrowBuffers() {
  if (in_.empty() && !t_spare_in.empty()) in_.swap(t_spare_in);
}

void Connection::ReturnBuffers() {
  in_begin_ = in_end_ = 0;
  if (in_.size() == kReadBuffer && t_spare_in.empty()) in_.swap(t_spare_in);
  in_ = std::vector<char>();
  response_->ReleaseBuffer();
}

bool Connection::Reserve(std::size_t limit) {
  if (in_.empty()) in_.resize(kReadBuffer);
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

void Connection::ResetRequest() {
  request_.method.clear();
  request_.target.clear();
  request_.host.clear();
  request_.headers.Clear();
  request_.content_length.reset();
  request_.body = body_.get();
  request_.remote_address = remote_address_;
  request_.tls = tls_ != nullptr;
  request_.protocol_major = 1;
  request_.protocol_minor = 1;
  request_.context.reset();
  body_done_ = false;
  expect_continue_ = false;
  body_error_.reset();
  parser_.emplace(request_);
  parser_->eager(false);
  parser_->body_limit(boost::none);
  const std::size_t limit = core_.options().max_header_bytes;
  parser_->header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(limit, UINT32_MAX)));
}

Connection::HeadResult Connection::ReadHead() {
  ResetRequest();
  bool started = false;
  // Room for a head at the limit plus what arrived with it.
  const std::size_t limit = core_.options().max_header_bytes + kReadBuffer;
  for (;;) {
    // Blank lines before a request line are tolerated.
    while (!started && in_begin_ < in_end_ && (in_[in_begin_] == '\r' || in_[in_begin_] == '\n')) ++in_begin_;
    if (in_begin_ < in_end_) {
      if (!started) {
        started = true;
        State expected = State::kIdle;
        if (!state_.compare_exchange_strong(expected, State::kActive)) return HeadResult::kClosed;
        if (!fresh_) SetDeadline(core_.options().read_header_timeout);
      }
      boost::system::error_code ec;
      const std::size_t n = parser_->put(boost::asio::buffer(in_.data() + in_begin_, in_end_ - in_begin_), ec);
      in_begin_ += n;
      if (!ec && parser_->is_header_done()) break;
      if (ec && ec != beast_http::error::need_more) {
        const bool too_big = ec == beast_http::error::header_limit;
        (void)Http1Response::WriteBadRequest(*transport_, too_big ? 431 : 400,
                                             too_big ? "" : "malformed request");
        return HeadResult::kBad;
      }
    }
    if (!Reserve(limit)) {
      (void)Http1Response::WriteBadRequest(*transport_, 431, "");
      return HeadResult::kBad;
    }
    auto n = transport_->ReadSome(std::span<char>(in_.data() + in_end_, in_.size() - in_end_));
    if (!n || *n == 0) return HeadResult::kClosed;
    in_end_ += *n;
  }
  ClearDeadline();
  fresh_ = false;

  const int version = parser_->version();
  if (version / 10 != 1) {
    (void)Http1Response::WriteBadRequest(*transport_, 505, "unsupported protocol version");
    return HeadResult::kBad;
  }
  request_.protocol_minor = version % 10;
  if (parser_->host_count() > 1) {
    (void)Http1Response::WriteBadRequest(*transport_, 400, "too many Host headers");
    return HeadResult::kBad;
  }
  if (request_.protocol_minor >= 1 && parser_->host_count() == 0) {
    (void)Http1Response::WriteBadRequest(*transport_, 400, "missing required Host header");
    return HeadResult::kBad;
  }
  if (!parser_->chunked()) {
    auto length = parser_->content_length();
    request_.content_length = length ? *length : 0;
  }
  const std::string_view expect = request_.headers.Get("Expect");
  if (!expect.empty()) {
    if (!EqualsIgnoreCase(expect, "100-continue")) {
      (void)Http1Response::WriteBadRequest(*transport_, 417, "");
      return HeadResult::kBad;
    }
    expect_continue_ = request_.protocol_minor >= 1;
  }
  body_done_ = parser_->is_done();
  return HeadResult::kReady;
}

void Connection::Exchange() {
  auto context = std::make_shared<RequestContext>();
  request_.context = context;
  {
    std::lock_guard lock(mu_);
    running_ = context;
  }
  const bool keep_alive = parser_->keep_alive() && !core_.stopping();
  response_->Reset(request_.method == "HEAD", request_.protocol_minor, keep_alive, context.get());
  try {
    core_.handler().ServeHTTP(*response_, request_);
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
  // Shutting down: tell the client this connection is done.
  if (core_.stopping()) response_->DisableKeepAlive();
  (void)response_->Finish();
  if (core_.stopping()) response_->DisableKeepAlive();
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
  for (;;) {
    if (in_begin_ < in_end_) {
      parser_->SetOutput(buf);
      boost::system::error_code ec;
      const std::size_t n = parser_->put(boost::asio::buffer(in_.data() + in_begin_, in_end_ - in_begin_), ec);
      in_begin_ += n;
      if (ec && ec != beast_http::error::need_more) {
        body_error_ = quillon::Error(ErrorKind::kInvalidArgument, "http: malformed request body: " + ec.message());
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
      return std::unexpected(*body_error_);
    }
    auto n = transport_->ReadSome(std::span<char>(in_.data() + in_end_, in_.size() - in_end_));
    if (!n || *n == 0) {
      body_error_ = PeerGone();
      if (request_.context) request_.context->Cancel();
      return std::unexpected(*body_error_);
    }
    in_end_ += *n;
  }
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

void Connection::LingeringClose() {
  // Closing with unread input makes the kernel reset the connection, which
  // can destroy the answer before the client reads it: stop writing first
  // and read away what is still coming for a moment.
  transport_->ShutdownWrite();
  char scratch[8192];
  std::size_t total = 0;
  const std::int64_t until = MonotonicNanos() + 500'000'000;
  while (total < 4 * kMaxDrain) {
    const std::int64_t left_ms = (until - MonotonicNanos()) / 1'000'000;
    if (left_ms <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left_ms)) <= 0) break;
    const ssize_t n = ::recv(fd_, scratch, sizeof scratch, MSG_DONTWAIT);
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
  }
  Close();
}

}  // namespace quillon::http
