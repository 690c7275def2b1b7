/*
 * Blocking I/O for handler threads over sockets that the event loop may have made non-blocking.
 * Await polls for readiness with a timeout. PlainTransport calls recv, sendmsg and sendfile with
 * MSG_DONTWAIT and, on EAGAIN, waits through Await for at most the progress timeout, turning a
 * timeout into StalledPeer and other failures into PeerGone. TlsTransport goes through the TLS
 * stream, whose lower layer is TimedSocket; TimedSocket's Read and Write use the same
 * try-then-poll loop and report timed_out, which TlsTransport turns into StalledPeer. The
 * factories at the end build one transport per connection.
 */
#include "http/transport.h"

#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <cstring>
#include <vector>

namespace quillon::http {

quillon::Error PeerGone() { return Error(ErrorKind::kCancelled, "client disconnected"); }

quillon::Error StalledPeer() { return Error(ErrorKind::kCancelled, "client made no progress"); }

// The base reports not implemented; PlainTransport overrides it, TlsTransport does not.
Status Transport::SendFile(int, std::uint64_t, std::uint64_t) { return Fail(ErrorKind::kNotImplemented); }

void Transport::ShutdownWrite() const { ::shutdown(fd_, SHUT_WR); }

namespace {

enum class Ready : std::uint8_t { kYes, kTimedOut, kFailed };

// Waits up to `timeout_ms` (-1: for ever) for `events` on `fd`.
Ready Await(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int rc = ::poll(&p, 1, timeout_ms);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return Ready::kFailed;
    if (rc == 0) return Ready::kTimedOut;
    // POLLHUP or POLLERR count as ready so that the next recv or send reports the real condition;
    // other revents, such as POLLNVAL, give kFailed.
    return (p.revents & (events | POLLHUP | POLLERR)) != 0 ? Ready::kYes : Ready::kFailed;
  }
}

class PlainTransport final : public Transport {
 public:
  PlainTransport(int fd, int timeout_ms) : Transport(fd), timeout_ms_(timeout_ms) {}

  Result<std::size_t> ReadSome(std::span<char> buf) override {
    for (;;) {
      const ssize_t n = ::recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT);
      // A peer that closed its side gives 0 here, the end-of-stream result; an empty buf also
      // gives 0.
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (auto ok = Wait(POLLIN); !ok) return std::unexpected(ok.error());
        continue;
      }
      return Fail(PeerGone());
    }
  }

  Status WriteAll(std::span<const iovec> in) override {
    // Up to 16 pieces are copied to the stack, more to a heap vector; a copy is needed because
    // partial writes change iov_base and iov_len.
    iovec local[16];
    std::vector<iovec> big;
    iovec* iov = local;
    if (in.size() > std::size(local)) {
      big.assign(in.begin(), in.end());
      iov = big.data();
    } else {
      std::copy(in.begin(), in.end(), local);
    }
    std::size_t count = in.size();
    while (count > 0) {
      // Zero-length pieces are skipped, so a request made only of them ends without a system call.
      if (iov->iov_len == 0) {
        ++iov;
        --count;
        continue;
      }
      msghdr msg{};
      msg.msg_iov = iov;
      // sendmsg takes at most IOV_MAX entries; the rest go in later rounds.
      msg.msg_iovlen = std::min<std::size_t>(count, IOV_MAX);
      const ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          if (auto ok = Wait(POLLOUT); !ok) return ok;
          continue;
        }
        return Fail(PeerGone());
      }
      auto left = static_cast<std::size_t>(n);
      // Example: pieces of 10 and 20 bytes with n = 15 consume the first, leaving left = 5, and
      // the second piece is advanced to its last 15 bytes.
      while (count > 0 && left >= iov->iov_len) {
        left -= iov->iov_len;
        ++iov;
        --count;
      }
      if (left > 0) {
        iov->iov_base = static_cast<char*>(iov->iov_base) + left;
        iov->iov_len -= left;
      }
    }
    return {};
  }

  Status SendFile(int in, std::uint64_t offset, std::uint64_t length) override {
    auto off = static_cast<off_t>(offset);
    while (length > 0) {
      // Each call asks for at most 1 GiB; sendfile advances off itself.
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, 1U << 30));
      const ssize_t n = ::sendfile(fd_, in, &off, want);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          if (auto ok = Wait(POLLOUT); !ok) return ok;
          continue;
        }
        if (errno == EPIPE || errno == ECONNRESET || errno == EAGAIN || errno == ENOTCONN) return Fail(PeerGone());
        return Fail(Error::FromErrno(errno, "sendfile"));
      }
      if (n == 0) return Fail(ErrorKind::kEndOfData);  // the file is shorter than promised
      length -= static_cast<std::uint64_t>(n);
    }
    return {};
  }

 private:
  // The socket may be non-blocking (the event loop made it so): wait for it,
  // but never longer than the progress timeout.
  Status Wait(short events) const {
    switch (Await(fd_, events, timeout_ms_)) {
      case Ready::kYes:
        return {};
      case Ready::kTimedOut:
        return Fail(StalledPeer());
      case Ready::kFailed:
        break;
    }
    return Fail(PeerGone());
  }

  // -1 means waiting without limit, as ClampMs gives for a non-positive timeout.
  int timeout_ms_;
};

class TlsTransport final : public Transport {
 public:
  explicit TlsTransport(TlsStream& stream) : Transport(stream.lowest_layer().native_handle()), stream_(stream) {}

  Result<std::size_t> ReadSome(std::span<char> buf) override {
    boost::system::error_code ec;
    const std::size_t n = stream_.read_some(boost::asio::buffer(buf.data(), buf.size()), ec);
    if (ec) {
      // A peer that closes without close_notify ends the stream all the same.
      if (ec == boost::asio::error::eof || ec == boost::asio::ssl::error::stream_truncated) return 0;
      if (ec == boost::asio::error::timed_out) return Fail(StalledPeer());
      return Fail(PeerGone());
    }
    return n;
  }

  Status WriteAll(std::span<const iovec> iov) override {
    // One TLS record for small responses instead of one per piece.
    std::size_t total = 0;
    for (const iovec& v : iov) total += v.iov_len;
    boost::system::error_code ec;
    // Up to 16 KiB is copied into scratch_ and written in one call; larger output is written piece
    // by piece, stopping at the first error.
    if (total <= kCoalesce) {
      scratch_.clear();
      for (const iovec& v : iov) scratch_.insert(scratch_.end(), static_cast<const char*>(v.iov_base),
                                                  static_cast<const char*>(v.iov_base) + v.iov_len);
      boost::asio::write(stream_, boost::asio::buffer(scratch_), ec);
    } else {
      for (const iovec& v : iov) {
        if (v.iov_len == 0) continue;
        boost::asio::write(stream_, boost::asio::buffer(v.iov_base, v.iov_len), ec);
        if (ec) break;
      }
    }
    if (ec == boost::asio::error::timed_out) return Fail(StalledPeer());
    if (ec) return Fail(PeerGone());
    return {};
  }

  // The socket can show nothing readable while TLS already holds bytes taken from it, so both the
  // decrypted and the raw buffered data are checked.
  bool HasBuffered() const override {
    SSL* ssl = const_cast<TlsStream&>(stream_).native_handle();
    if (SSL_has_pending(ssl) != 0) return true;
    // Received ciphertext that the TLS engine has not decrypted yet.
    BIO* rbio = SSL_get_rbio(ssl);
    return rbio != nullptr && BIO_ctrl_pending(rbio) > 0;
  }

 private:
  static constexpr std::size_t kCoalesce = 16 * 1024;
  TlsStream& stream_;
  std::vector<char> scratch_;
};

}  // namespace

int TimedSocket::ClampMs(std::chrono::milliseconds t) {
  // Non-positive means no limit (-1 to poll); large values are capped, so 3,000,000,000 ms gives
  // INT32_MAX.
  if (t.count() <= 0) return -1;
  return static_cast<int>(std::min<std::int64_t>(t.count(), INT32_MAX));
}

std::size_t TimedSocket::Read(void* p, std::size_t n, boost::system::error_code& ec) {
  ec = {};
  if (n == 0) return 0;
  const int fd = socket_.native_handle();
  for (;;) {
    const ssize_t got = ::recv(fd, p, n, MSG_DONTWAIT);
    if (got > 0) return static_cast<std::size_t>(got);
    // recv returning 0 means the peer closed; the eof lets TlsTransport treat it as an ordinary
    // end.
    if (got == 0) {
      ec = boost::asio::error::eof;
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      const Ready r = Await(fd, POLLIN, timeout_ms_);
      if (r == Ready::kYes) continue;
      // A failed poll or unexpected revents is reported as connection_reset.
      ec = r == Ready::kTimedOut ? boost::asio::error::timed_out : boost::asio::error::connection_reset;
      return 0;
    }
    ec = boost::system::error_code(errno, boost::system::system_category());
    return 0;
  }
}

std::size_t TimedSocket::Write(const void* p, std::size_t n, boost::system::error_code& ec) {
  ec = {};
  if (n == 0) return 0;
  const int fd = socket_.native_handle();
  for (;;) {
    const ssize_t put = ::send(fd, p, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (put >= 0) return static_cast<std::size_t>(put);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      const Ready r = Await(fd, POLLOUT, timeout_ms_);
      if (r == Ready::kYes) continue;
      ec = r == Ready::kTimedOut ? boost::asio::error::timed_out : boost::asio::error::connection_reset;
      return 0;
    }
    ec = boost::system::error_code(errno, boost::system::system_category());
    return 0;
  }
}

std::unique_ptr<Transport> MakePlainTransport(Socket& socket, std::chrono::milliseconds progress_timeout) {
  // The progress timeout is converted once, when the transport is built.
  return std::make_unique<PlainTransport>(socket.native_handle(), TimedSocket::ClampMs(progress_timeout));
}

std::unique_ptr<Transport> MakeTlsTransport(TlsStream& stream) { return std::make_unique<TlsTransport>(stream); }

}  // namespace quillon::http
