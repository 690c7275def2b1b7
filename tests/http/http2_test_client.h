/*
 * Runs one TLS connection to a loopback port, with an nghttp2 client session that reads and writes
 * memory buffers rather than the socket. Submit and SubmitOpen queue requests. RunUntil calls Pump
 * over and over: each call turns pending frames and any SendRaw bytes into out_, writes what TLS
 * accepts, waits up to 20 ms for input and feeds all decrypted bytes back into the session. The
 * session's callbacks fill one Response per stream id and record HEADERS sent, GOAWAY and stream
 * closure, and tests check these between pumps. Automatic WINDOW_UPDATE is off: OnData credits
 * each chunk itself, except for stalled streams, whose stream window then stays used up.
 */
#pragma once

// A small HTTP/2 client over TLS built on nghttp2's client session, for the
// cases ordinary clients cannot produce on demand: a stream whose reader
// stalls, a reset in the middle of an upload, raw garbage on the wire.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <nghttp2/nghttp2.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quillon::http::testing {

struct H2ClientOptions {
  // Passed to nghttp2 as the largest header block this client will send;
  // OversizedHeaderListGets431 raises it.
  std::uint32_t max_send_header_block = 64 * 1024;
  // No HTTP/2 session at all: only SendRaw bytes go out.
  bool raw = false;
};

class H2Client {
 public:
  struct Response {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool closed = false;
    std::uint32_t error_code = 0;  // of RST_STREAM, 0 when it ended normally

    // Returns the first field with exactly this name, or "" when there is none, which looks the
    // same as a field with an empty value.
    std::string Header(const std::string& name) const {
      for (const auto& [n, v] : headers) {
        if (n == name) return v;
      }
      return "";
    }
  };

  using Options = H2ClientOptions;

  // An early return at any step leaves connected_ false. The ALPN list, in length-prefixed wire
  // form, offers only h2.
  explicit H2Client(std::uint16_t port, Options options = {}) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ctx_ = SSL_CTX_new(TLS_client_method());
    static const unsigned char kAlpn[] = {2, 'h', '2'};
    SSL_CTX_set_alpn_protos(ctx_, kAlpn, sizeof kAlpn);
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    // The handshake runs while the socket is still blocking; O_NONBLOCK is set only after it.
    if (SSL_connect(ssl_) != 1) return;
    const unsigned char* proto = nullptr;
    unsigned int proto_len = 0;
    SSL_get0_alpn_selected(ssl_, &proto, &proto_len);
    // alpn_ stays empty when the server picks no protocol, since proto_len is then 0.
    alpn_ = std::string(reinterpret_cast<const char*>(proto), proto_len);
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    // SSL_write may be retried after a WANT_* result with out_ moved or shortened, which these
    // modes allow; partial writes let Pump erase only what was sent.
    SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // In raw mode session_ stays null: Pump sends nothing but raw_ and drops whatever it reads.
    if (options.raw) {
      connected_ = true;
      return;
    }

    nghttp2_session_callbacks* cbs = nullptr;
    nghttp2_session_callbacks_new(&cbs);
    nghttp2_session_callbacks_set_on_header_callback(cbs, &OnHeader);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, &OnData);
    nghttp2_session_callbacks_set_on_stream_close_callback(cbs, &OnStreamClose);
    nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, &OnFrameRecv);
    nghttp2_session_callbacks_set_on_frame_send_callback(cbs, &OnFrameSend);
    nghttp2_option* opt = nullptr;
    nghttp2_option_new(&opt);
    // Window credit is given by hand in OnData; this is what makes Stall possible.
    nghttp2_option_set_no_auto_window_update(opt, 1);
    nghttp2_option_set_max_send_header_block_length(opt, options.max_send_header_block);
    nghttp2_session_client_new2(&session_, cbs, this, opt);
    nghttp2_option_del(opt);
    nghttp2_session_callbacks_del(cbs);
    // This empty SETTINGS goes out with the client preface on the first Pump.
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, nullptr, 0);
    connected_ = true;
  }

  // The session and the TLS objects are freed before the socket is closed.
  ~H2Client() {
    if (session_ != nullptr) nghttp2_session_del(session_);
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (ctx_ != nullptr) SSL_CTX_free(ctx_);
    if (fd_ >= 0) ::close(fd_);
  }

  bool connected() const { return connected_; }
  const std::string& alpn() const { return alpn_; }
  // The server closed the connection (or it broke).
  bool eof() const { return eof_; }
  bool goaway() const { return goaway_; }
  std::uint32_t goaway_error() const { return goaway_error_; }

  // Starts a request. `body` is sent and ended; with `endless` the upload
  // never ends and is fed until the stream is reset.
  std::int32_t Submit(const std::string& method, const std::string& path,
                      std::vector<std::pair<std::string, std::string>> headers = {},
                      std::optional<std::string> body = std::nullopt, bool endless = false) {
    return Start(method, path, std::move(headers), std::move(body), endless, false);
  }
  // Starts a request whose body stays open and empty: HEADERS without
  // END_STREAM, then nothing.
  std::int32_t SubmitOpen(const std::string& method, const std::string& path,
                          std::vector<std::pair<std::string, std::string>> headers = {}) {
    return Start(method, path, std::move(headers), std::nullopt, false, true);
  }
  // The request HEADERS of `id` went out.
  bool HeadSent(std::int32_t id) const { return heads_sent_.contains(id); }

 private:
  // The pseudo-header fields come first, ahead of the caller's headers. nva points into `all`,
  // which lasts only until the end of this call.
  std::int32_t Start(const std::string& method, const std::string& path,
                     std::vector<std::pair<std::string, std::string>> headers, std::optional<std::string> body,
                     bool endless, bool open) {
    std::vector<std::pair<std::string, std::string>> all = {
        {":method", method}, {":scheme", "https"}, {":authority", "localhost"}, {":path", path}};
    for (auto& h : headers) all.push_back(std::move(h));
    std::vector<nghttp2_nv> nva;
    for (const auto& [n, v] : all) {
      nva.push_back({reinterpret_cast<std::uint8_t*>(const_cast<char*>(n.data())),
                     reinterpret_cast<std::uint8_t*>(const_cast<char*>(v.data())), n.size(), v.size(),
                     NGHTTP2_NV_FLAG_NONE});
    }
    auto upload = std::make_unique<Upload>();
    nghttp2_data_provider provider{};
    // Open and endless requests get a provider even without a body, so their HEADERS do not carry
    // END_STREAM.
    const bool has_body = body.has_value() || endless || open;
    if (has_body) {
      upload->data = body.value_or("");
      upload->endless = endless;
      upload->open = open;
      provider.source.ptr = upload.get();
      provider.read_callback = &ReadUpload;
    }
    // A result of 0 or less is an nghttp2 error. Nothing is stored then, and the Upload is freed
    // on return.
    const std::int32_t id =
        nghttp2_submit_request(session_, nullptr, nva.data(), nva.size(), has_body ? &provider : nullptr, nullptr);
    if (id > 0) {
      // uploads_ keeps the Upload alive for ReadUpload for as long as the stream may ask for data.
      // responses_[id] creates an empty entry so response(id) works before any frame arrives.
      uploads_[id] = std::move(upload);
      responses_[id];
    }
    return id;
  }

 public:
  // Data of a stalled stream is never credited back, so its window fills up.
  void Stall(std::int32_t id) { stalled_.insert(id); }
  // This only queues the RST_STREAM; it goes out on the next Pump.
  void Reset(std::int32_t id, std::uint32_t code = NGHTTP2_CANCEL) {
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, code);
  }
  // Bytes straight onto the TLS connection, past the HTTP/2 framing.
  void SendRaw(const std::string& bytes) { raw_ += bytes; }

  // operator[] inserts a blank Response for an id never seen.
  Response& response(std::int32_t id) { return responses_[id]; }
  // Counts DATA payload handed to nghttp2; 0 for an unknown id.
  std::uint64_t uploaded(std::int32_t id) { return uploads_.count(id) ? uploads_[id]->sent : 0; }

  // On EOF or past the deadline it returns done() one last time, so a condition that became true
  // at that moment still counts. Each Pump can block for about 20 ms, so the timeout is only as
  // precise as that.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (eof_ || std::chrono::steady_clock::now() > deadline) return done();
      Pump();
    }
    return true;
  }
  bool RunUntilClosed(std::int32_t id, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return RunUntil([&] { return responses_[id].closed; }, timeout);
  }

 private:
  struct Upload {
    std::string data;
    std::size_t offset = 0;
    bool endless = false;
    bool open = false;  // never ends: once the data is out, the provider waits
    std::uint64_t sent = 0;
  };

  static H2Client* Self(void* p) { return static_cast<H2Client*>(p); }

  // Endless uploads fill the whole buffer with 'u' and never set EOF. Otherwise it copies up to
  // `length` bytes from offset; for data "abc" and length 16384 it copies 3 and sets EOF. An empty
  // non-open body sets EOF at once with 0 bytes.
  static ssize_t ReadUpload(nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t length,
                            std::uint32_t* flags, nghttp2_data_source* source, void*) {
    auto* u = static_cast<Upload*>(source->ptr);
    if (u->endless) {
      std::memset(buf, 'u', length);
      u->sent += length;
      return static_cast<ssize_t>(length);
    }
    // Once the data of an open upload is out, the stream is deferred. Nothing here resumes it, so
    // it stays open until it is reset.
    if (u->open && u->offset == u->data.size()) return NGHTTP2_ERR_DEFERRED;
    const std::size_t n = std::min(length, u->data.size() - u->offset);
    std::memcpy(buf, u->data.data() + u->offset, n);
    u->offset += n;
    u->sent += n;
    if (u->offset == u->data.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }

  static int OnHeader(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t namelen,
                      const std::uint8_t* value, std::size_t valuelen, std::uint8_t, void* user_data) {
    const std::string n(reinterpret_cast<const char*>(name), namelen);
    const std::string v(reinterpret_cast<const char*>(value), valuelen);
    Response& r = Self(user_data)->responses_[frame->hd.stream_id];
    // A 1xx status drops the headers collected before it. :status always holds the latest value,
    // so an interim 100 is visible until the final status replaces it.
    if (n == ":status") {
      // std::stoi throws if the status is not a number.
      r.status = std::stoi(v);
      if (r.status >= 100 && r.status < 200) r.headers.clear();
    } else {
      r.headers.emplace_back(n, v);
    }
    return 0;
  }

  static int OnData(nghttp2_session* session, std::uint8_t, std::int32_t id, const std::uint8_t* data,
                    std::size_t len, void* user_data) {
    H2Client* c = Self(user_data);
    c->responses_[id].body.append(reinterpret_cast<const char*>(data), len);
    // A stalled stream credits only the connection window, so its own window reaches zero while
    // other streams still get connection credit.
    if (c->stalled_.contains(id)) {
      nghttp2_session_consume_connection(session, len);  // other streams keep flowing
    } else {
      nghttp2_session_consume(session, id, len);
    }
    return 0;
  }

  // error_code is 0 when the stream ended normally, otherwise the RST_STREAM code.
  static int OnStreamClose(nghttp2_session*, std::int32_t id, std::uint32_t error_code, void* user_data) {
    Response& r = Self(user_data)->responses_[id];
    r.closed = true;
    r.error_code = error_code;
    return 0;
  }

  static int OnFrameRecv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    if (frame->hd.type == NGHTTP2_GOAWAY) {
      // Only the latest GOAWAY's error code is kept.
      Self(user_data)->goaway_ = true;
      Self(user_data)->goaway_error_ = frame->goaway.error_code;
    }
    return 0;
  }

  static int OnFrameSend(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    if (frame->hd.type == NGHTTP2_HEADERS) Self(user_data)->heads_sent_.insert(frame->hd.stream_id);
    return 0;
  }

  // One round: encode, send, wait, then receive. Encoding stops once out_ holds 64 KiB, so a large
  // upload cannot grow the buffer without limit. Bytes that TLS did not take stay in out_ for the
  // next round.
  void Pump() {
    if (!connected_) {
      // A client that never connected counts as eof, so RunUntil returns at once instead of
      // waiting out its timeout.
      eof_ = true;
      return;
    }
    while (session_ != nullptr && out_.size() < 64 * 1024) {
      const std::uint8_t* data = nullptr;
      const ssize_t n = nghttp2_session_mem_send(session_, &data);
      if (n <= 0) break;
      out_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
    }
    // Raw bytes follow any frames already encoded.
    out_ += raw_;
    raw_.clear();
    while (!out_.empty()) {
      const int n = SSL_write(ssl_, out_.data(), static_cast<int>(out_.size()));
      if (n > 0) {
        out_.erase(0, static_cast<std::size_t>(n));
        continue;
      }
      const int err = SSL_get_error(ssl_, n);
      // WANT_READ and WANT_WRITE only mean "try again later"; any other error ends the connection.
      if (err != SSL_ERROR_WANT_WRITE && err != SSL_ERROR_WANT_READ) eof_ = true;
      break;
    }
    // poll is skipped when TLS already holds decrypted bytes, because the socket would not show
    // them as readable.
    if (SSL_pending(ssl_) == 0) {
      // POLLOUT is asked for only while output is waiting. The poll result is not checked, since
      // the reads below try anyway.
      pollfd p{fd_, static_cast<short>(POLLIN | (out_.empty() ? 0 : POLLOUT)), 0};
      ::poll(&p, 1, 20);
    }
    char buf[16384];
    for (;;) {
      const int n = SSL_read(ssl_, buf, sizeof buf);
      if (n > 0) {
        // Without a session the bytes are read and dropped, so a raw-mode connection can still
        // reach eof.
        if (session_ == nullptr) continue;
        if (nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(buf),
                                     static_cast<std::size_t>(n)) < 0) {
          eof_ = true;
          return;
        }
        continue;
      }
      const int err = SSL_get_error(ssl_, n);
      // A clean close by the server (SSL_ERROR_ZERO_RETURN) also lands here and sets eof_.
      if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) eof_ = true;
      break;
    }
  }

  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  nghttp2_session* session_ = nullptr;
  bool connected_ = false;
  bool eof_ = false;
  bool goaway_ = false;
  std::uint32_t goaway_error_ = 0;
  std::string alpn_;
  // Encoded frames and raw bytes not yet accepted by SSL_write.
  std::string out_;
  std::string raw_;
  // Streams whose DATA is never credited back; see OnData.
  std::set<std::int32_t> stalled_;
  std::set<std::int32_t> heads_sent_;
  std::map<std::int32_t, std::unique_ptr<Upload>> uploads_;
  std::map<std::int32_t, Response> responses_;
};

}  // namespace quillon::http::testing
