/*
 * Keeps idle connections in one epoll set that several worker threads wait on together. Open
 * creates the epoll descriptor and an eventfd that is registered with a null data pointer as the
 * stop signal. Park registers a socket one-shot, with a heap-allocated shared_ptr as its data
 * pointer, and Next hands that reference to the one thread whose epoll_wait reported it. Stop
 * writes to the eventfd so that every later Next reports stopped. Open must succeed before any
 * other call.
 */
#include "http/ready_set.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "http/connection.h"

namespace quillon::http {

ReadySet::~ReadySet() {
  if (epoll_fd_ >= 0) ::close(epoll_fd_);
  if (stop_fd_ >= 0) ::close(stop_fd_);
}

Status ReadySet::Open() {
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd_ < 0) return Fail(quillon::Error::FromErrno(errno, "epoll_create1"));
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_fd_ < 0) return Fail(quillon::Error::FromErrno(errno, "eventfd"));
  // Level-triggered and never read: once stopped, every waiter sees it.
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.ptr = nullptr;
  if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, stop_fd_, &ev) != 0) {
    return Fail(quillon::Error::FromErrno(errno, "epoll_ctl"));
  }
  return {};
}

// first_time selects ADD for a socket never registered and MOD to re-arm one whose one-shot
// already fired; on failure the reference taken here is released.
Status ReadySet::Park(std::shared_ptr<Connection> conn, bool first_time) {
  const int fd = conn->socket().native_handle();
  // The set holds a reference while the connection waits in it.
  auto* holder = new std::shared_ptr<Connection>(std::move(conn));
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
  ev.data.ptr = holder;
  if (::epoll_ctl(epoll_fd_, first_time ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &ev) != 0) {
    // errno is saved before delete, which can run destructors that change it.
    const int err = errno;
    delete holder;
    return Fail(quillon::Error::FromErrno(err, "epoll_ctl"));
  }
  return {};
}

std::shared_ptr<Connection> ReadySet::Next(int timeout_ms, bool& stopped) {
  stopped = false;
  for (;;) {
    epoll_event ev{};
    // One event per call, so each wake hands out exactly one connection.
    const int n = ::epoll_wait(epoll_fd_, &ev, 1, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return nullptr;
    if (ev.data.ptr == nullptr) {
      stopped = true;
      return nullptr;
    }
    // EPOLLONESHOT disarms the socket, so no other thread gets this holder until Park re-arms it.
    auto* holder = static_cast<std::shared_ptr<Connection>*>(ev.data.ptr);
    std::shared_ptr<Connection> conn = std::move(*holder);
    delete holder;
    return conn;
  }
}

void ReadySet::Stop() {
  const std::uint64_t one = 1;
  (void)!::write(stop_fd_, &one, sizeof one);
}

}  // namespace quillon::http
