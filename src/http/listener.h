#pragma once

// Listening sockets: TCP, Unix-domain, or handed over by systemd.

#include <string>

#include "common/error.h"

namespace quillon::http {

// An open, listening socket. Move-only; closes the descriptor when dropped.
class Listener {
 public:
  Listener() = default;
  Listener(int fd, std::string local_address) : fd_(fd), local_address_(std::move(local_address)) {}
  Listener(Listener&& o) noexcept;
  Listener& operator=(Listener&& o) noexcept;
  ~Listener();

  int fd() const { return fd_; }
  // The local address in text form ("0.0.0.0:6065", "[::1]:8080", "/tmp/q.sock").
  const std::string& local_address() const { return local_address_; }
  // Gives up ownership of the descriptor.
  int Release();
  // Closes the socket (and removes the socket file that ListenUnix created).
  void Close();

 private:
  friend Result<Listener> ListenUnix(const std::string& path);

  int fd_ = -1;
  std::string local_address_;
  std::string unlink_path_;
};

// Listens on TCP at "host:port" (an IPv6 host written in brackets; an empty
// host means every interface). Errors read like "listen tcp 127.0.0.1:80:
// bind: address already in use".
Result<Listener> ListenTcp(const std::string& host_port);
// Listens on a Unix-domain stream socket at `path`; the socket file is removed
// again when the Listener closes.
Result<Listener> ListenUnix(const std::string& path);
// The first socket that systemd passed under `name` (LISTEN_FDS / LISTEN_FDNAMES);
// fails with "unknown sd-listen-fd address '<name>'" when there is none.
Result<Listener> ListenSystemd(const std::string& name);

}  // namespace quillon::http
