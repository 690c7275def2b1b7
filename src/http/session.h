#pragma once

// One client connection, whatever protocol it speaks, as the server tracks it
// for graceful shutdown.

#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <memory>

namespace quillon::http {

// TCP and Unix-domain sockets share one socket type.
using Socket = boost::asio::generic::stream_protocol::socket;
using TlsStream = boost::asio::ssl::stream<Socket>;

class Session {
 public:
  virtual ~Session() = default;
  // Stop taking new requests, close at once when idle, otherwise when the
  // requests in flight have finished. Callable from any thread.
  virtual void Shutdown() = 0;
};

}  // namespace quillon::http
