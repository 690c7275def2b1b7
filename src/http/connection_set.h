#pragma once

// Every live connection of a server, by id, so that the server can shut them
// down and wait for them without holding them alive; and the watch that tells
// a connection when its peer hung up while a request runs (one epoll set
// watching for hang-ups only, itself waited on by the event loop, so nothing
// polls and no thread is spent on it).

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "common/error.h"
#include "http/session.h"

namespace quillon::http {

class ConnectionSet : public std::enable_shared_from_this<ConnectionSet> {
 public:
  ConnectionSet() = default;
  ~ConnectionSet();
  ConnectionSet(const ConnectionSet&) = delete;
  ConnectionSet& operator=(const ConnectionSet&) = delete;

  // Starts the hang-up watch on `io`.
  Status Open(boost::asio::io_context& io);
  // Ends the hang-up watch; call while the event loop does not run, before
  // it is destroyed.
  void Close();

  std::uint64_t Add(std::weak_ptr<Session> session);
  // The connection under `id` is now served by `session` (HTTP/1 to HTTP/2);
  // nothing when `id` is gone already.
  void Replace(std::uint64_t id, std::weak_ptr<Session> session);
  void Remove(std::uint64_t id);
  // Tells `id` through Session::PeerHungUp once the peer behind `fd` hangs up.
  void WatchHangUp(std::uint64_t id, int fd);

  void ShutdownAll();
  void WaitEmpty();
  std::size_t size() const;

 private:
  void AwaitHangUps();
  void OnHangUps();

  // Connections that make a crowd: once three quarters of a crowd have left,
  // the memory they held is given back to the system.
  static constexpr std::size_t kCrowd = 256;

  mutable std::mutex mu_;
  std::condition_variable empty_cv_;
  std::unordered_map<std::uint64_t, std::weak_ptr<Session>> sessions_;
  std::size_t crowd_ = 0;  // most connections at once since memory was last given back
  std::uint64_t next_id_ = 1;
  int epoll_fd_ = -1;
  std::optional<boost::asio::posix::stream_descriptor> watch_;
};

}  // namespace quillon::http
