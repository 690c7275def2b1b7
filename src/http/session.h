#pragma once

// The socket types every connection is built on, and what the server keeps of
// a connection for graceful shutdown.

#include <boost/asio/buffer.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <utility>

namespace quillon::http {

// TCP and Unix-domain sockets share one socket type.
using Socket = boost::asio::generic::stream_protocol::socket;

// A socket whose blocking reads and writes give up (with `timed_out`) after
// `progress_timeout` without a byte moving; asynchronous operations are the
// socket's own. It is the layer under TLS so that a handler thread blocked on
// a stalled client is released however the bytes are encrypted.
class TimedSocket {
 public:
  using executor_type = Socket::executor_type;
  using lowest_layer_type = Socket::lowest_layer_type;

  TimedSocket(Socket socket) : socket_(std::move(socket)) {}  // NOLINT: implicit, as TLS streams are built from sockets

  executor_type get_executor() noexcept { return socket_.get_executor(); }
  lowest_layer_type& lowest_layer() { return socket_.lowest_layer(); }
  const lowest_layer_type& lowest_layer() const { return socket_.lowest_layer(); }
  Socket& socket() { return socket_; }
  void set_progress_timeout(std::chrono::milliseconds t) { timeout_ms_ = ClampMs(t); }

  template <typename MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, boost::system::error_code& ec) {
    const boost::asio::mutable_buffer b = FirstBuffer<boost::asio::mutable_buffer>(buffers);
    return Read(b.data(), b.size(), ec);
  }
  template <typename ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers, boost::system::error_code& ec) {
    const boost::asio::const_buffer b = FirstBuffer<boost::asio::const_buffer>(buffers);
    return Write(b.data(), b.size(), ec);
  }
  template <typename MutableBuffers, typename Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return socket_.async_read_some(buffers, std::forward<Token>(token));
  }
  template <typename ConstBuffers, typename Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return socket_.async_write_some(buffers, std::forward<Token>(token));
  }

  static int ClampMs(std::chrono::milliseconds t);

 private:
  template <typename Out, typename Buffers>
  static Out FirstBuffer(const Buffers& buffers) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
      Out b(*it);
      if (b.size() > 0) return b;
    }
    return Out();
  }
  std::size_t Read(void* p, std::size_t n, boost::system::error_code& ec);
  std::size_t Write(const void* p, std::size_t n, boost::system::error_code& ec);

  Socket socket_;
  int timeout_ms_ = -1;
};

using TlsStream = boost::asio::ssl::stream<TimedSocket>;

class Session {
 public:
  virtual ~Session() = default;
  // Stop taking new requests, close at once when idle, otherwise when the
  // requests in flight have finished. Callable from any thread.
  virtual void Shutdown() = 0;
  // The peer closed its side while the connection was open.
  virtual void PeerHungUp() {}
};

}  // namespace quillon::http
