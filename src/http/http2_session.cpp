#include "http/http2_session.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <nghttp2/nghttp2.h>
#include <sys/socket.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <mutex>
#include <cctype>
#include <charconv>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/http_date.h"
#include "http/http2_stream.h"

namespace quillon::http {

namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

// One TLS record at most arrives per read.
constexpr std::size_t kReadChunk = 16 * 1024;
// Output of many streams is gathered into one write of up to this size.
constexpr std::size_t kWriteBatch = 128 * 1024;
// Per stream: the response bytes a handler may have queued, and the request
// bytes a client may have in flight (the stream receive window).
constexpr std::size_t kStreamBuffer = 256 * 1024;
constexpr std::int32_t kConnectionWindow = 1024 * 1024;
constexpr std::uint32_t kMaxConcurrentStreams = 100;
// Handlers of streams the client reset may still be running; past this many
// running handlers new streams are refused, so rapid resets cannot pile up
// threads.
constexpr int kMaxRunningHandlers = 2 * kMaxConcurrentStreams;
// After a complete answer, this much of a request body nobody reads is still
// taken (and dropped) before the stream is reset.
constexpr std::size_t kMaxDiscard = 1024 * 1024;
// After our last frame, how long to wait for the client to close its side.
constexpr auto kLingerTimeout = std::chrono::seconds(2);

// Fields that mean something only to an HTTP/1 connection; HTTP/2 forbids them.
bool IsConnectionSpecific(std::string_view name) {
  return name == "connection" || name == "keep-alive" || name == "proxy-connection" ||
         name == "transfer-encoding" || name == "upgrade";
}

nghttp2_nv MakeNv(std::string_view name, std::string_view value) {
  return {reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
          reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
          NGHTTP2_NV_FLAG_NONE};
}

// Moves response body bytes from the stream's buffer into a DATA frame, or
// parks the stream until the handler writes more.
ssize_t ReadResponseBody(nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t length,
                         std::uint32_t* data_flags, nghttp2_data_source* source, void*) {
  auto* s = static_cast<Http2Stream*>(source->ptr);
  std::lock_guard lock(s->mu);
  const std::size_t n = s->out.Take(reinterpret_cast<char*>(buf), length);
  if (s->OutDrained()) {
    *data_flags |= NGHTTP2_DATA_FLAG_EOF;
  } else if (n == 0) {
    s->ParkLocked();
    return NGHTTP2_ERR_DEFERRED;
  }
  if (n > 0 && s->writer_waiting) s->cv.notify_all();
  return static_cast<ssize_t>(n);
}

// `Stream` is the TLS stream in the server; tests and fuzzing use a plain
// socket.
template <class Stream>
class Http2Connection final : public Session,
                              public Http2StreamOwner,
                              public std::enable_shared_from_this<Http2Connection<Stream>> {
 public:
  Http2Connection(std::shared_ptr<Stream> stream, std::shared_ptr<Handler> handler,
                  std::shared_ptr<HandlerPool> pool, Http2Options options, std::function<void()> on_close)
      : stream_(std::move(stream)),
        handler_(std::move(handler)),
        pool_(std::move(pool)),
        options_(std::move(options)),
        on_close_(std::move(on_close)),
        strand_(asio::make_strand(stream_->get_executor())),
        timer_(strand_) {}

  ~Http2Connection() override = default;

  void Start() {
    // Output is batched here already; Nagle would only add a delayed-ACK
    // round trip to every response. Fails harmlessly on Unix sockets.
    const int one = 1;
    ::setsockopt(stream_->lowest_layer().native_handle(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    asio::post(strand_, [self = this->shared_from_this()] {
      if (!self->Init()) {
        self->Close();
        return;
      }
      self->SendPending();
      self->DoRead();
      self->MaybeArmIdle();
    });
  }

  void Shutdown() override {
    asio::post(strand_, [self = this->shared_from_this()] { self->GoAway(); });
  }

  void ServiceStream(std::shared_ptr<Http2Stream> s) override { Enqueue(std::move(s), false); }

 private:
  static Http2Connection* Self(void* user_data) { return static_cast<Http2Connection*>(user_data); }

  Http2Stream* Lookup(std::int32_t id) {
    return static_cast<Http2Stream*>(nghttp2_session_get_stream_user_data(session_, id));
  }

  bool Init() {
    nghttp2_session_callbacks* raw_cbs = nullptr;
    if (nghttp2_session_callbacks_new(&raw_cbs) != 0) return false;
    const std::unique_ptr<nghttp2_session_callbacks, CallbacksDeleter> cbs(raw_cbs);
    nghttp2_session_callbacks_set_on_begin_headers_callback(cbs.get(), &OnBeginHeaders);
    nghttp2_session_callbacks_set_on_header_callback(cbs.get(), &OnHeader);
    nghttp2_session_callbacks_set_on_frame_recv_callback(cbs.get(), &OnFrameRecv);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs.get(), &OnDataChunkRecv);
    nghttp2_session_callbacks_set_on_frame_send_callback(cbs.get(), &OnFrameSend);
    nghttp2_session_callbacks_set_on_stream_close_callback(cbs.get(), &OnStreamClose);
    nghttp2_option* raw_opt = nullptr;
    if (nghttp2_option_new(&raw_opt) != 0) return false;
    const std::unique_ptr<nghttp2_option, OptionDeleter> opt(raw_opt);
    // Window credit is returned only as handlers read, which is what bounds
    // the memory an upload can take.
    nghttp2_option_set_no_auto_window_update(opt.get(), 1);
    // Enough CONTINUATION frames for the largest header list we accept, and
    // not many more.
    nghttp2_option_set_max_continuations(opt.get(), options_.max_header_list_size / 16384 + 8);
    nghttp2_session* raw = nullptr;
    if (nghttp2_session_server_new2(&raw, cbs.get(), this, opt.get()) != 0) return false;
    owned_session_.reset(raw);
    session_ = raw;
    const nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxConcurrentStreams},
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<std::uint32_t>(kStreamBuffer)},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<std::uint32_t>(options_.max_header_list_size)},
    };
    if (nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings)) != 0) return false;
    return nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, kConnectionWindow) == 0;
  }

  // ---- nghttp2 callbacks (strand) ----

  static int OnBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    Http2Connection* c = Self(user_data);
    auto s = std::make_shared<Http2Stream>(frame->hd.stream_id, c->weak_from_this());
    if (nghttp2_session_set_stream_user_data(c->session_, s->id, s.get()) != 0) return 0;
    c->streams_[s->id] = std::move(s);
    return 0;
  }

  static int OnHeader(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t namelen,
                      const std::uint8_t* value, std::size_t valuelen, std::uint8_t, void* user_data) {
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    Http2Connection* c = Self(user_data);
    Http2Stream* s = c->Lookup(frame->hd.stream_id);
    if (s == nullptr || s->header_overflow) return 0;
    s->header_bytes += namelen + valuelen + 32;
    if (s->header_bytes > c->options_.max_header_list_size) {
      s->header_overflow = true;
      s->request.headers.Clear();
      s->cookies.clear();
      return 0;
    }
    const std::string_view n(reinterpret_cast<const char*>(name), namelen);
    const std::string_view v(reinterpret_cast<const char*>(value), valuelen);
    Request& r = s->request;
    if (n.starts_with(':')) {
      if (n == ":method") {
        r.method = v;
      } else if (n == ":path") {
        r.target = v;
      } else if (n == ":authority") {
        r.host = v;
      }
      return 0;
    }
    if (n == "cookie") {
      // HTTP/2 may split cookies into several fields; handlers expect one.
      if (!s->cookies.empty()) s->cookies += "; ";
      s->cookies += v;
      return 0;
    }
    r.headers.Add(n, v);
    return 0;
  }

  static int OnFrameRecv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    Http2Connection* c = Self(user_data);
    const bool end_stream = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    switch (frame->hd.type) {
      case NGHTTP2_HEADERS: {
        auto it = c->streams_.find(frame->hd.stream_id);
        if (it == c->streams_.end()) return 0;
        if (frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
          c->Dispatch(it->second, end_stream);
        } else if (end_stream) {
          EndInput(*it->second);
        }
        break;
      }
      case NGHTTP2_DATA:
        if (end_stream) {
          if (Http2Stream* s = c->Lookup(frame->hd.stream_id)) EndInput(*s);
        }
        break;
      default:
        break;
    }
    return 0;
  }

  static int OnDataChunkRecv(nghttp2_session* session, std::uint8_t, std::int32_t stream_id, const std::uint8_t* data,
                             std::size_t len, void* user_data) {
    Http2Connection* c = Self(user_data);
    if (Http2Stream* s = c->Lookup(stream_id)) {
      std::lock_guard lock(s->mu);
      if (s->TakeDataLocked(reinterpret_cast<const char*>(data), len)) return 0;
    }
    // Nobody will read it: credit the window at once, up to a bound once
    // the answer is out.
    nghttp2_session_consume(session, stream_id, len);
    if (Http2Stream* s = c->Lookup(stream_id)) {
      bool reset;
      {
        std::lock_guard lock(s->mu);
        s->discarded += len;
        reset = s->out_state == OutState::kEnded && s->in_state == InState::kDiscarding &&
                s->discarded > kMaxDiscard;
      }
      if (reset) nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, stream_id, NGHTTP2_NO_ERROR);
    }
    return 0;
  }

  static int OnFrameSend(nghttp2_session* session, const nghttp2_frame* frame, void* user_data) {
    if ((frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) ||
        (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0) {
      return 0;
    }
    Http2Stream* s = Self(user_data)->Lookup(frame->hd.stream_id);
    if (s == nullptr) return 0;
    bool reset;
    {
      std::lock_guard lock(s->mu);
      // The response is complete but the client is still uploading a body
      // nobody will read. Resetting at once can make a client lose the
      // answer, so a modest rest is read away first; past it, the stream is
      // told to stop.
      s->EndOutputLocked();
      reset = s->in_state == InState::kDiscarding && s->discarded > kMaxDiscard;
    }
    if (reset) nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, s->id, NGHTTP2_NO_ERROR);
    return 0;
  }

  static int OnStreamClose(nghttp2_session* session, std::int32_t stream_id, std::uint32_t, void* user_data) {
    Http2Connection* c = Self(user_data);
    auto it = c->streams_.find(stream_id);
    if (it == c->streams_.end()) return 0;
    std::shared_ptr<Http2Stream> s = std::move(it->second);
    c->streams_.erase(it);
    std::size_t unconsumed;
    {
      std::lock_guard lock(s->mu);
      unconsumed = s->CloseLocked();
    }
    // Received but never credited bytes still count against the connection.
    if (unconsumed > 0) nghttp2_session_consume_connection(session, unconsumed);
    if (s->handler != HandlerState::kNone) {
      --c->active_;
      if (s->handler == HandlerState::kRunning) s->context->Cancel();
    }
    c->MaybeArmIdle();
    return 0;
  }

  static void EndInput(Http2Stream& s) {
    std::lock_guard lock(s.mu);
    s.EndInputLocked();
  }

  // ---- requests ----

  void Dispatch(const std::shared_ptr<Http2Stream>& s, bool end_stream) {
    Request& r = s->request;
    if (!s->cookies.empty()) r.headers.Add("cookie", s->cookies);
    if (r.host.empty()) r.host = r.headers.Get("host");
    r.remote_address = options_.remote_address;
    r.tls = true;
    r.protocol_major = 2;
    r.protocol_minor = 0;
    if (const std::string_view cl = r.headers.Get("content-length"); !cl.empty()) {
      std::uint64_t n = 0;
      const auto [end, ec] = std::from_chars(cl.data(), cl.data() + cl.size(), n);
      if (ec == std::errc() && end == cl.data() + cl.size()) r.content_length = n;
    } else if (end_stream) {
      r.content_length = 0;
    }
    if (s->header_overflow || running_ >= kMaxRunningHandlers) {
      {
        std::lock_guard lock(s->mu);
        s->StartInputLocked(end_stream, false, /*taken=*/false);
      }
      if (s->header_overflow) {
        RespondDirect(*s, 431, "request header fields too large");
      } else {
        nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, s->id, NGHTTP2_REFUSED_STREAM);
      }
      return;
    }
    {
      std::lock_guard lock(s->mu);
      s->StartInputLocked(end_stream, EqualsIgnoreCase(r.headers.Get("expect"), "100-continue"), /*taken=*/true);
    }
    s->context = std::make_shared<RequestContext>();
    r.context = s->context;
    s->progress_timeout = options_.progress_timeout;
    s->handler = HandlerState::kRunning;
    ++active_;
    ++running_;
    idle_armed_ = false;
    ++idle_gen_;
    pool_->Submit(
        [self = this->shared_from_this(), s]() mutable {
          self->RunHandler(*s);
          // One pass on the strand sends the end of the response and retires
          // the handler. Both references move there, so the worker never holds
          // the last one: the connection must die where its I/O objects live.
          Http2Connection& c = *self;
          c.Enqueue(std::move(s), true, std::move(self));
        },
        [self = this->shared_from_this(), s]() mutable {
          // Every handler thread is busy: the stream is answered 503.
          Http2Connection& c = *self;
          asio::post(c.strand_, [self = std::move(self), s = std::move(s)] {
            self->RespondDirect(*s, 503, "too many requests in progress", true);
            self->OnHandlerDone(*s);
            self->SendPending();
          });
        });
  }

  // Worker thread.
  void RunHandler(Http2Stream& s) {
    Http2RequestBody body(s);
    Http2ResponseWriter w(s, s.request.method == "HEAD", kStreamBuffer);
    s.request.body = &body;
    try {
      handler_->ServeHTTP(w, s.request);
      w.Finish();
    } catch (...) {
      // A handler must not throw; if one does, the client gets an error
      // instead of the server going down.
      if (!w.HeaderWritten()) {
        Error(w, "internal server error", 500);
        w.Finish();
      } else {
        w.Abort();
      }
    }
    s.request.body = nullptr;
  }

  // Queues a service pass from any thread. Requests that arrive while a
  // drain is pending share it: under load one wake-up of the strand and one
  // write serve many streams. `keep` is a reference to release on the strand.
  void Enqueue(std::shared_ptr<Http2Stream> s, bool handler_done,
               std::shared_ptr<Http2Connection> keep = nullptr) {
    bool post;
    {
      std::lock_guard lock(pending_mu_);
      pending_.push_back({std::move(s), handler_done});
      post = !drain_posted_;
      drain_posted_ = true;
    }
    if (!post) return;
    if (!keep) keep = this->shared_from_this();
    asio::post(strand_, [self = std::move(keep)] { self->Drain(); });
  }

  void Drain() {
    std::vector<PendingService> batch;
    {
      std::lock_guard lock(pending_mu_);
      batch.swap(pending_);
      drain_posted_ = false;
    }
    for (PendingService& p : batch) {
      Service(*p.stream);
      if (p.handler_done) OnHandlerDone(*p.stream);
    }
    batch.clear();
    SendPending();
  }

  void OnHandlerDone(Http2Stream& s) {
    s.handler = HandlerState::kReturned;
    --running_;
    MaybeArmIdle();
    MaybeFinish();
  }

  // Answers a stream on the strand without running a handler.
  void RespondDirect(Http2Stream& s, int status, std::string_view message, bool retry_later = false) {
    Headers fields;
    if (retry_later) fields.Set("Retry-After", "5");
    fields.Set("Content-Type", "text/plain; charset=utf-8");
    fields.Set("X-Content-Type-Options", "nosniff");
    fields.Set("Content-Length", std::to_string(message.size() + 1));
    const bool with_body = s.request.method != "HEAD";
    {
      std::lock_guard lock(s.mu);
      if (s.FixHeadLocked(status, std::move(fields), with_body) && with_body) {
        s.out.Append(message.data(), message.size());
        s.out.Append("\n", 1);
      }
      s.out_complete = true;
      s.DiscardInputLocked();
    }
    Service(s);
  }

  // Carries out what the handler side asked for.
  void Service(Http2Stream& s) {
    if (closed_) return;
    std::size_t consume;
    bool reset, submit = false, with_body = false, send_continue = false, resume = false;
    std::vector<std::string> names;
    std::vector<nghttp2_nv> nva;
    std::string status;
    {
      std::lock_guard lock(s.mu);
      s.service_posted = false;
      if (s.Closed()) return;
      consume = std::exchange(s.consume_pending, 0);
      reset = s.TakeResetLocked();
      send_continue = s.TakeContinueLocked();
      if (!reset && s.out_state == OutState::kHeadFixed) {
        submit = true;
        s.HeadSubmittedLocked();
        with_body = s.body_allowed && !s.OutDrained();
        // The head never changes once fixed, so the name/value views stay
        // valid after the lock is released.
        status = std::to_string(s.status);
        BuildHead(s.headers, status, names, nva);
      } else if (!reset) {
        resume = s.ResumeLocked();
      }
    }
    if (consume > 0) nghttp2_session_consume(session_, s.id, consume);
    if (reset) {
      nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, s.id, NGHTTP2_INTERNAL_ERROR);
      return;
    }
    if (send_continue) {
      const nghttp2_nv cont = MakeNv(":status", "100");
      nghttp2_submit_headers(session_, NGHTTP2_FLAG_NONE, s.id, nullptr, &cont, 1, nullptr);
    }
    if (submit) {
      nghttp2_data_provider provider{};
      provider.source.ptr = &s;
      provider.read_callback = &ReadResponseBody;
      if (nghttp2_submit_response(session_, s.id, nva.data(), nva.size(), with_body ? &provider : nullptr) != 0) {
        {
          std::lock_guard lock(s.mu);
          s.ResetOutputLocked();
        }
        nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, s.id, NGHTTP2_INTERNAL_ERROR);
      }
    }
    if (resume) nghttp2_session_resume_data(session_, s.id);
  }

  static void BuildHead(const Headers& headers, const std::string& status, std::vector<std::string>& names,
                        std::vector<nghttp2_nv>& nva) {
    const auto& fields = headers.fields();
    names.reserve(fields.size());
    nva.reserve(fields.size() + 2);
    nva.push_back(MakeNv(":status", status));
    bool has_date = false;
    for (const auto& [name, value] : fields) {
      const std::string lower = AsciiLowered(name);
      if (lower.empty() || lower.front() == ':' || IsConnectionSpecific(lower)) continue;
      // A field HTTP/2 cannot carry (bad name, CR/LF/NUL in the value) is dropped
      // rather than sent malformed.
      if (nghttp2_check_header_name(reinterpret_cast<const std::uint8_t*>(lower.data()), lower.size()) == 0 ||
          nghttp2_check_header_value(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()) == 0) {
        continue;
      }
      if (lower == "date") has_date = true;
      names.push_back(std::move(lower));
      nva.push_back(MakeNv(names.back(), value));
    }
    if (!has_date) nva.push_back(MakeNv("date", CurrentHttpDate()));
  }

  // ---- I/O ----

  void DoRead() {
    if (reading_ || closed_) return;
    reading_ = true;
    stream_->async_read_some(asio::buffer(rbuf_),
                             asio::bind_executor(strand_, [self = this->shared_from_this()](error_code ec, std::size_t n) {
                               self->OnRead(ec, n);
                             }));
  }

  void OnRead(error_code ec, std::size_t n) {
    reading_ = false;
    if (closed_) return;
    if (ec) {
      Close();
      return;
    }
    if (lingering_) {
      DoRead();  // discard until the client closes
      return;
    }
    if (active_ > 0) last_read_ = Clock::now();
    const ssize_t rv = nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(rbuf_.data()), n);
    if (rv < 0) {
      // Bad preface, flooding or another fatal error: nothing more to say.
      Close();
      return;
    }
    SendPending();
    if (!closed_ && (lingering_ || nghttp2_session_want_read(session_) != 0)) DoRead();
  }

  void SendPending() {
    if (writing_ || closed_ || lingering_) return;
    wbuf_.clear();
    while (wbuf_.size() < kWriteBatch) {
      const std::uint8_t* data = nullptr;
      const ssize_t n = nghttp2_session_mem_send(session_, &data);
      if (n < 0) {
        Close();
        return;
      }
      if (n == 0) break;
      wbuf_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
    }
    if (wbuf_.empty()) {
      // Idle connections should not pin a large batch buffer.
      if (wbuf_.capacity() > kReadChunk) std::string().swap(wbuf_);
      if (nghttp2_session_want_read(session_) == 0 && nghttp2_session_want_write(session_) == 0) Linger();
      return;
    }
    writing_ = true;
    asio::async_write(*stream_, asio::buffer(wbuf_),
                      asio::bind_executor(strand_, [self = this->shared_from_this()](error_code ec, std::size_t) {
                        self->writing_ = false;
                        if (ec) {
                          self->Close();
                          return;
                        }
                        self->SendPending();
                      }));
  }

  // The session is over and its last frames are out: half-close and read
  // until the client closes too, so that unread input cannot turn our close
  // into a reset that destroys the final frames.
  void Linger() {
    if (lingering_ || closed_) return;
    lingering_ = true;
    error_code ec;
    stream_->lowest_layer().shutdown(asio::socket_base::shutdown_send, ec);
    ++idle_gen_;
    timer_.expires_after(kLingerTimeout);
    timer_.async_wait([self = this->shared_from_this()](error_code e) {
      if (!e) self->Close();
    });
    DoRead();
  }

  // With no handler running, the connection lives on only while its client
  // moves bytes: idle, or with streams that wait for a client that reads
  // nothing (a zero window) or sends nothing (a stalled upload whose answer
  // is out), it is closed after the idle time.
  void MaybeArmIdle() {
    if (closed_ || lingering_ || idle_armed_ || running_ > 0) return;
    idle_armed_ = true;
    const std::uint64_t gen = ++idle_gen_;
    timer_.expires_at(std::max(last_read_, Clock::now()) + options_.idle_timeout);
    timer_.async_wait([self = this->shared_from_this(), gen](error_code ec) {
      if (ec || gen != self->idle_gen_ || self->closed_ || self->lingering_) return;
      self->idle_armed_ = false;
      if (self->active_ > 0 && Clock::now() < self->last_read_ + self->options_.idle_timeout) {
        self->MaybeArmIdle();  // streams are open and the client still talks
        return;
      }
      nghttp2_session_terminate_session(self->session_, NGHTTP2_NO_ERROR);
      self->SendPending();
    });
  }

  void GoAway() {
    if (closed_ || lingering_ || goaway_ || session_ == nullptr) return;
    goaway_ = true;
    nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(session_),
                          NGHTTP2_NO_ERROR, nullptr, 0);
    SendPending();
  }

  void Close() {
    if (closed_) return;
    closed_ = true;
    timer_.cancel();
    error_code ec;
    stream_->lowest_layer().close(ec);
    for (auto& [id, s] : streams_) {
      {
        std::lock_guard lock(s->mu);
        s->CloseLocked();
      }
      if (s->handler == HandlerState::kRunning) s->context->Cancel();
    }
    // nghttp2 goes first: it holds raw pointers to the streams.
    owned_session_.reset();
    session_ = nullptr;
    streams_.clear();
    MaybeFinish();
  }

  void MaybeFinish() {
    if (!closed_ || running_ > 0 || !on_close_) return;
    auto on_close = std::move(on_close_);
    on_close_ = nullptr;
    on_close();
  }

  struct SessionDeleter {
    void operator()(nghttp2_session* s) const { nghttp2_session_del(s); }
  };
  struct CallbacksDeleter {
    void operator()(nghttp2_session_callbacks* c) const { nghttp2_session_callbacks_del(c); }
  };
  struct OptionDeleter {
    void operator()(nghttp2_option* o) const { nghttp2_option_del(o); }
  };

  std::shared_ptr<Stream> stream_;
  std::shared_ptr<Handler> handler_;
  std::shared_ptr<HandlerPool> pool_;
  const Http2Options options_;
  std::function<void()> on_close_;
  asio::strand<asio::any_io_executor> strand_;
  asio::steady_timer timer_;

  struct PendingService {
    std::shared_ptr<Http2Stream> stream;
    bool handler_done;
  };
  std::mutex pending_mu_;
  std::vector<PendingService> pending_;
  bool drain_posted_ = false;

  // Everything below is touched on the strand only.
  std::unordered_map<std::int32_t, std::shared_ptr<Http2Stream>> streams_;
  // Declared after streams_, so it is destroyed first: it holds raw
  // pointers to the streams (user data, data sources).
  std::unique_ptr<nghttp2_session, SessionDeleter> owned_session_;
  nghttp2_session* session_ = nullptr;  // owned_session_, for the C calls
  std::array<char, kReadChunk> rbuf_{};
  std::string wbuf_;
  Clock::time_point last_read_{};  // while streams are open
  int active_ = 0;   // open streams whose handler was started
  int running_ = 0;  // handlers not yet returned
  std::uint64_t idle_gen_ = 0;
  bool idle_armed_ = false;
  bool reading_ = false;
  bool writing_ = false;
  bool goaway_ = false;
  bool lingering_ = false;
  bool closed_ = false;
};

template <class Stream>
std::shared_ptr<Session> Start(std::shared_ptr<Stream> stream, std::shared_ptr<Handler> handler,
                               std::shared_ptr<HandlerPool> pool, Http2Options options, std::function<void()> on_close) {
  auto connection = std::make_shared<Http2Connection<Stream>>(std::move(stream), std::move(handler), std::move(pool),
                                                              std::move(options), std::move(on_close));
  connection->Start();
  return connection;
}

}  // namespace

std::shared_ptr<Session> StartHttp2Session(std::shared_ptr<TlsStream> stream, std::shared_ptr<Handler> handler,
                                           std::shared_ptr<HandlerPool> pool, Http2Options options,
                                           std::function<void()> on_close) {
  return Start(std::move(stream), std::move(handler), std::move(pool), std::move(options), std::move(on_close));
}

std::shared_ptr<Session> StartHttp2Session(std::shared_ptr<Socket> stream, std::shared_ptr<Handler> handler,
                                           std::shared_ptr<HandlerPool> pool, Http2Options options,
                                           std::function<void()> on_close) {
  return Start(std::move(stream), std::move(handler), std::move(pool), std::move(options), std::move(on_close));
}

}  // namespace quillon::http
