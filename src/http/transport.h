#pragma once

// Blocking byte streams for the HTTP/1.1 connection, used on a handler thread.
// Every blocking call gives up when no byte moves for the progress timeout
// (failing with StalledPeer), so a client that stops reading or sending can
// hold a thread, its files and its locks no longer than that.

#include <sys/uio.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "common/error.h"
#include "http/session.h"

namespace quillon::http {

class Transport {
 public:
  virtual ~Transport() = default;

  int fd() const { return fd_; }
  // Reads some bytes, waiting for at least one; 0 at end of stream.
  virtual Result<std::size_t> ReadSome(std::span<char> buf) = 0;
  // Writes every byte of `iov`.
  virtual Status WriteAll(std::span<const iovec> iov) = 0;
  // Sends `length` bytes of file `in` from `offset` without copying through
  // user space; kNotImplemented when the transport cannot.
  virtual Status SendFile(int in, std::uint64_t offset, std::uint64_t length);
  // Input already received and decoded but not yet returned by ReadSome.
  virtual bool HasBuffered() const { return false; }
  // No more output; the peer sees end of stream.
  void ShutdownWrite() const;

 protected:
  explicit Transport(int fd) : fd_(fd) {}
  int fd_;
};

// A plain socket (TCP or Unix); the socket object stays owned by the caller.
std::unique_ptr<Transport> MakePlainTransport(Socket& socket, std::chrono::milliseconds progress_timeout);
// A TLS stream whose handshake is done; its TimedSocket carries the timeout.
std::unique_ptr<Transport> MakeTlsTransport(TlsStream& stream);

// The error every read and write reports once the peer is gone.
quillon::Error PeerGone();
// The error of a read or write on which the peer made no progress in time.
quillon::Error StalledPeer();

}  // namespace quillon::http
