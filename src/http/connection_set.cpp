#include "http/connection_set.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "common/heap.h"

namespace quillon::http {

ConnectionSet::~ConnectionSet() {
  watch_.reset();
  if (epoll_fd_ >= 0) ::close(epoll_fd_);
}

Status ConnectionSet::Open(boost::asio::io_context& io) {
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd_ < 0) return Fail(quillon::Error::FromErrno(errno, "epoll_create1"));
  const int dup = ::fcntl(epoll_fd_, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return Fail(quillon::Error::FromErrno(errno, "dup"));
  boost::system::error_code ec;
  watch_.emplace(io);
  watch_->assign(dup, ec);
  if (ec) {
    ::close(dup);
    watch_.reset();
    return Fail("hang-up watch: " + ec.message());
  }
  AwaitHangUps();
  return {};
}

void ConnectionSet::Close() { watch_.reset(); }

void ConnectionSet::AwaitHangUps() {
  watch_->async_wait(boost::asio::posix::descriptor_base::wait_read,
                     [self = shared_from_this()](const boost::system::error_code& ec) {
                       if (!ec) self->OnHangUps();
                     });
}

void ConnectionSet::OnHangUps() {
  std::array<epoll_event, 64> events{};
  const int n = ::epoll_wait(epoll_fd_, events.data(), static_cast<int>(events.size()), 0);
  std::vector<std::shared_ptr<Session>> hung;
  {
    std::lock_guard lock(mu_);
    for (int i = 0; i < n; ++i) {
      // A copy: epoll_event is packed, so its field may not be bound to a
      // reference.
      const std::uint64_t id = events[static_cast<std::size_t>(i)].data.u64;
      auto it = sessions_.find(id);
      if (it == sessions_.end()) continue;
      if (auto s = it->second.lock()) hung.push_back(std::move(s));
    }
  }
  for (auto& s : hung) s->PeerHungUp();
  AwaitHangUps();
}

std::uint64_t ConnectionSet::Add(std::weak_ptr<Session> session) {
  std::lock_guard lock(mu_);
  const std::uint64_t id = next_id_++;
  sessions_.emplace(id, std::move(session));
  crowd_ = std::max(crowd_, sessions_.size());
  return id;
}

void ConnectionSet::Replace(std::uint64_t id, std::weak_ptr<Session> session) {
  std::lock_guard lock(mu_);
  // The new session may have run and ended (and removed `id`) before its
  // starter gets here; putting it back would leave an entry that nothing
  // ever removes, and a server stop waiting for it forever.
  if (auto it = sessions_.find(id); it != sessions_.end()) it->second = std::move(session);
}

void ConnectionSet::Remove(std::uint64_t id) {
  bool crowd_gone = false;
  {
    std::lock_guard lock(mu_);
    sessions_.erase(id);
    if (sessions_.empty()) empty_cv_.notify_all();
    if (crowd_ >= kCrowd && sessions_.size() * 4 <= crowd_) {
      crowd_gone = true;
      crowd_ = sessions_.size();
    }
  }
  // 1,500 connections waiting in their TLS handshake hold 130 MiB, which the
  // allocator would otherwise keep after they close.
  if (crowd_gone) ReleaseFreeHeap();
}

void ConnectionSet::WatchHangUp(std::uint64_t id, int fd) {
  if (epoll_fd_ < 0) return;
  // One report is all it takes; closing the socket removes the watch.
  epoll_event ev{};
  ev.events = EPOLLRDHUP | EPOLLONESHOT;
  ev.data.u64 = id;
  (void)::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev);
}

void ConnectionSet::ShutdownAll() {
  std::vector<std::shared_ptr<Session>> live;
  {
    std::lock_guard lock(mu_);
    for (auto& [id, weak] : sessions_) {
      if (auto s = weak.lock()) live.push_back(std::move(s));
    }
  }
  for (auto& s : live) s->Shutdown();
}

void ConnectionSet::WaitEmpty() {
  std::unique_lock lock(mu_);
  empty_cv_.wait(lock, [&] { return sessions_.empty(); });
}

std::size_t ConnectionSet::size() const {
  std::lock_guard lock(mu_);
  return sessions_.size();
}

}  // namespace quillon::http
