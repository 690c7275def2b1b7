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

Status Transport::SendFile(int, std::uint64_t, std::uint64_t) { return Fail(ErrorKind::kNotImplemented); }

void Transport::ShutdownWrite() const { ::shutdown(fd_, SHUT_WR); }

namespace {

// Waits for `events` on `fd`; false when the socket failed or hung up.
bool Await(int fd, short events) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int rc = ::poll(&p, 1, -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return false;
    return (p.revents & (events | POLLHUP | POLLERR)) != 0;
  }
}

class PlainTransport final : public Transport {
 public:
  explicit PlainTransport(int fd) : Transport(fd) {}

  Result<std::size_t> ReadSome(std::span<char> buf) override {
    for (;;) {
      const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (Await(fd_, POLLIN)) continue;
      }
      return Fail(PeerGone());
    }
  }

  Status WriteAll(std::span<const iovec> in) override {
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
      if (iov->iov_len == 0) {
        ++iov;
        --count;
        continue;
      }
      msghdr msg{};
      msg.msg_iov = iov;
      msg.msg_iovlen = std::min<std::size_t>(count, IOV_MAX);
      const ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && Await(fd_, POLLOUT)) continue;
        return Fail(PeerGone());
      }
      auto left = static_cast<std::size_t>(n);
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
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, 1U << 30));
      const ssize_t n = ::sendfile(fd_, in, &off, want);
      if (n < 0) {
        if (errno == EINTR) continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && Await(fd_, POLLOUT)) continue;
        if (errno == EPIPE || errno == ECONNRESET || errno == EAGAIN || errno == ENOTCONN) return Fail(PeerGone());
        return Fail(Error::FromErrno(errno, "sendfile"));
      }
      if (n == 0) return Fail(ErrorKind::kEndOfData);  // the file is shorter than promised
      length -= static_cast<std::uint64_t>(n);
    }
    return {};
  }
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
      return Fail(PeerGone());
    }
    return n;
  }

  Status WriteAll(std::span<const iovec> iov) override {
    // One TLS record for small responses instead of one per piece.
    std::size_t total = 0;
    for (const iovec& v : iov) total += v.iov_len;
    boost::system::error_code ec;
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
    if (ec) return Fail(PeerGone());
    return {};
  }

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

std::unique_ptr<Transport> MakePlainTransport(Socket& socket) {
  return std::make_unique<PlainTransport>(socket.native_handle());
}

std::unique_ptr<Transport> MakeTlsTransport(TlsStream& stream) { return std::make_unique<TlsTransport>(stream); }

}  // namespace quillon::http
