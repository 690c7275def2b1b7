#pragma once

// Idle HTTP/1 connections waiting for their next request, watched by one
// epoll set that every waiting worker thread shares. A worker that finishes a
// request goes straight back to the set and takes whichever connection is
// readable, so a busy server moves from request to request without a thread
// hand-over; threads sleep only when there is nothing to do.

#include <sys/epoll.h>

#include <atomic>
#include <memory>

#include "common/error.h"

namespace quillon::http {

class Connection;

class ReadySet {
 public:
  ReadySet() = default;
  ~ReadySet();
  ReadySet(const ReadySet&) = delete;
  ReadySet& operator=(const ReadySet&) = delete;

  Status Open();
  // Watches `conn` until its socket is readable or hung up (one shot).
  // Fails only when the kernel refuses; the caller then closes the connection.
  Status Park(std::shared_ptr<Connection> conn, bool first_time);
  // Waits up to `timeout_ms` for a readable connection. nullptr after a
  // timeout, and at once for ever after Stop.
  std::shared_ptr<Connection> Next(int timeout_ms, bool& stopped);
  void Stop();

 private:
  int epoll_fd_ = -1;
  int stop_fd_ = -1;
};

}  // namespace quillon::http
