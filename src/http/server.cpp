#include "http/server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/basic_socket_acceptor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <cstdint>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "http/connection.h"
#include "http/http2_session.h"
#include "http/ready_set.h"
#include "http/tls_context.h"
#include "http/worker_pool.h"

namespace quillon::http {

namespace {

namespace asio = boost::asio;
using Acceptor = asio::basic_socket_acceptor<asio::generic::stream_protocol>;

// Accept failures that pass: too many open files, a client that gave up.
bool TemporaryAcceptError(const boost::system::error_code& ec) {
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EINTR:
    case EPROTO:
    case EPERM:
    case ETIMEDOUT:
      return true;
    default:
      return false;
  }
}

}  // namespace

class Server::Impl final : public ServerCore {
 public:
  Impl(std::shared_ptr<Handler> handler, ServerOptions options)
      : handler_(std::move(handler)),
        options_(std::move(options)),
        sweep_timer_(io_),
        retry_timer_(io_) {}

  ~Impl() override { workers_.WaitIdle(); }

  Status Serve(Listener listener);
  void Shutdown();

  const ServerOptions& options() const override { return options_; }
  Handler& handler() override { return *handler_; }
  bool stopping() const override { return stopping_.load(); }
  void AwaitRequest(std::shared_ptr<Connection> conn) override;
  void StartHttp2(std::shared_ptr<Connection> conn) override;
  void Detached(Connection* conn) override;

 private:
  void Accept();
  void OnAccept(Socket socket);
  // A worker thread's life between requests: take the next readable
  // connection from the ReadySet and serve it. At most max_waiters_ threads
  // watch at once; a thread finding its next request ready never sleeps.
  void WaitLoop();
  void Watchdog();
  void ScheduleSweep();
  void Sweep();
  // Wakes Serve when nothing is left to wait for. Needs mu_.
  void NotifyIfDone();
  std::chrono::milliseconds SweepInterval() const;

  std::shared_ptr<Handler> handler_;
  ServerOptions options_;
  // Declared before the event loop so that they outlive whatever its
  // destruction releases.
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::condition_variable done_cv_;
  bool accepting_ = false;
  std::optional<quillon::Error> serve_error_;
  std::unordered_set<Connection*> conns_;
  std::uint64_t next_session_ = 0;
  // A session's entry exists from before it starts until it has closed.
  std::unordered_map<std::uint64_t, std::shared_ptr<Session>> sessions_;
  WorkerPool workers_;
  ReadySet ready_;
  // Worker threads waiting in the ReadySet, and how often one began to.
  std::atomic<int> waiting_{0};
  std::atomic<std::uint64_t> entries_{0};
  int max_waiters_ = 1;
  std::thread watchdog_;
  std::mutex watchdog_mu_;
  std::condition_variable watchdog_cv_;
  bool watchdog_stop_ = false;
  asio::io_context io_;
  std::optional<Acceptor> acceptor_;
  Listener listener_;
  bool tcp_ = false;
  std::unique_ptr<asio::ssl::context> tls_;
  asio::steady_timer sweep_timer_;
  asio::steady_timer retry_timer_;
  std::chrono::milliseconds retry_delay_{0};

};

Status Server::Impl::Serve(Listener listener) {
  if (options_.tls) {
    auto ctx = MakeServerTlsContext(options_.cert_file, options_.key_file);
    if (!ctx) return std::unexpected(ctx.error());
    tls_ = std::move(*ctx);
  }
  if (auto ok = ready_.Open(); !ok) return ok;
  // sendfile(2) raises SIGPIPE on a closed peer; the error code is enough.
  struct sigaction old {};
  if (::sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) ::signal(SIGPIPE, SIG_IGN);

  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    return Fail(quillon::Error::FromErrno(errno, "serve: getsockname"));
  }
  tcp_ = ss.ss_family == AF_INET || ss.ss_family == AF_INET6;
  const asio::generic::stream_protocol protocol(ss.ss_family, tcp_ ? IPPROTO_TCP : 0);
  {
    std::lock_guard lock(mu_);
    if (stopping_) return {};
    // The acceptor gets a duplicate; the listener itself stays until the
    // accepting stops, so that it can remove its socket file.
    const int fd = ::fcntl(listener.fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return Fail(quillon::Error::FromErrno(errno, "serve: dup"));
    boost::system::error_code ec;
    acceptor_.emplace(io_);
    acceptor_->assign(protocol, fd, ec);
    if (ec) {
      ::close(fd);
      return Fail("serve: " + ec.message());
    }
    accepting_ = true;
    listener_ = std::move(listener);
  }
  max_waiters_ = static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
  for (int i = 0; i < max_waiters_; ++i) workers_.Submit([this] { WaitLoop(); });
  watchdog_ = std::thread([this] { Watchdog(); });
  asio::post(io_, [this] {
    Accept();
    ScheduleSweep();
  });

  auto work = asio::make_work_guard(io_);
  unsigned n = options_.io_threads != 0 ? options_.io_threads : std::thread::hardware_concurrency();
  n = std::max(1U, n);
  std::vector<std::thread> threads;
  threads.reserve(n);
  for (unsigned i = 0; i < n; ++i) threads.emplace_back([this] { io_.run(); });

  {
    std::unique_lock lock(mu_);
    done_cv_.wait(lock, [&] { return !accepting_ && conns_.empty() && sessions_.empty(); });
  }
  work.reset();
  io_.stop();
  for (auto& t : threads) t.join();
  {
    std::lock_guard lock(watchdog_mu_);
    watchdog_stop_ = true;
  }
  watchdog_cv_.notify_all();
  watchdog_.join();
  ready_.Stop();
  workers_.WaitIdle();
  std::lock_guard lock(mu_);
  if (serve_error_) return std::unexpected(*serve_error_);
  return {};
}

void Server::Impl::Shutdown() {
  stopping_.store(true);
  std::vector<std::shared_ptr<Session>> sessions;
  {
    std::lock_guard lock(mu_);
    for (Connection* c : conns_) c->CloseIfIdle();
    for (auto& [id, s] : sessions_) {
      if (s) sessions.push_back(s);
    }
  }
  for (auto& s : sessions) s->Shutdown();
  asio::post(io_, [this] {
    boost::system::error_code ec;
    if (acceptor_) acceptor_->close(ec);
    listener_.Close();
    retry_timer_.cancel();
    std::lock_guard lock(mu_);
    accepting_ = false;
    NotifyIfDone();
  });
}

void Server::Impl::NotifyIfDone() {
  if (!accepting_ && conns_.empty() && sessions_.empty()) done_cv_.notify_all();
}

void Server::Impl::Accept() {
  if (stopping_) return;
  acceptor_->async_accept([this](const boost::system::error_code& ec, Socket socket) {
    if (ec == asio::error::operation_aborted || stopping_) return;
    if (ec) {
      if (!TemporaryAcceptError(ec)) {
        {
          std::lock_guard lock(mu_);
          serve_error_ = quillon::Error("accept: " + ec.message());
        }
        Shutdown();
        return;
      }
      // Back off, as a full descriptor table will not clear at once.
      retry_delay_ = std::min(std::chrono::milliseconds(1000), std::max(std::chrono::milliseconds(5), retry_delay_ * 2));
      retry_timer_.expires_after(retry_delay_);
      retry_timer_.async_wait([this](const boost::system::error_code& e) {
        if (!e) Accept();
      });
      return;
    }
    retry_delay_ = std::chrono::milliseconds(0);
    OnAccept(std::move(socket));
    Accept();
  });
}

void Server::Impl::OnAccept(Socket socket) {
  if (tcp_) {
    int on = 1;
    ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  std::shared_ptr<Connection> conn;
  try {
    if (tls_) {
      conn = std::make_shared<Connection>(*this, std::make_shared<TlsStream>(std::move(socket), *tls_));
    } else {
      conn = std::make_shared<Connection>(*this, std::move(socket));
    }
    std::lock_guard lock(mu_);
    conns_.insert(conn.get());
  } catch (const std::exception&) {
    // Out of memory or TLS state: this client is turned away, the rest go on.
    return;
  }
  AwaitRequest(std::move(conn));
}

void Server::Impl::AwaitRequest(std::shared_ptr<Connection> conn) {
  const bool first = conn->FirstPark();
  // On failure the set drops what was the last reference, which closes it.
  (void)ready_.Park(std::move(conn), first);
}

void Server::Impl::WaitLoop() {
  for (;;) {
    // Enough threads watch already: this one goes back to the pool.
    if (waiting_.fetch_add(1) >= max_waiters_) {
      waiting_.fetch_sub(1);
      return;
    }
    entries_.fetch_add(1, std::memory_order_relaxed);
    bool stopped = false;
    std::shared_ptr<Connection> conn = ready_.Next(-1, stopped);
    waiting_.fetch_sub(1);
    if (stopped) return;
    if (!conn) continue;
    if (conn->ShouldClose()) {
      conn->Close();
    } else {
      conn->Serve();
    }
  }
}

void Server::Impl::Watchdog() {
  // When every watching thread has been busy with a request for a whole
  // tick, the handlers block: another thread takes over the watch so that
  // other connections are not held up behind them.
  // A server without requests for a while is checked less often.
  constexpr auto kTick = std::chrono::milliseconds(2);
  constexpr auto kQuietTick = std::chrono::milliseconds(50);
  constexpr int kQuietAfter = 500;
  std::uint64_t last = 0;
  bool none_before = false;
  int quiet = 0;
  std::unique_lock lock(watchdog_mu_);
  while (!watchdog_cv_.wait_for(lock, quiet > kQuietAfter ? kQuietTick : kTick, [&] { return watchdog_stop_; })) {
    const std::uint64_t entries = entries_.load(std::memory_order_relaxed);
    const bool none = waiting_.load() == 0;
    if (none && none_before && entries == last) workers_.Submit([this] { WaitLoop(); });
    quiet = entries == last && !none ? quiet + 1 : 0;
    none_before = none;
    last = entries;
  }
}

void Server::Impl::StartHttp2(std::shared_ptr<Connection> conn) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mu_);
    id = next_session_++;
    sessions_.emplace(id, nullptr);
  }
  conn->Detach();
  Http2Options h2;
  h2.idle_timeout = options_.idle_timeout;
  h2.remote_address = conn->remote_address();
  h2.max_header_list_size = options_.max_header_bytes;
  auto session = StartHttp2Session(conn->tls(), handler_, workers_, std::move(h2), [this, id] {
    std::lock_guard lock(mu_);
    sessions_.erase(id);
    NotifyIfDone();
  });
  bool shut = false;
  {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(id);
    if (it != sessions_.end()) {
      it->second = session;
      shut = stopping_.load();
    }
  }
  if (shut && session) session->Shutdown();
}

void Server::Impl::Detached(Connection* conn) {
  std::lock_guard lock(mu_);
  conns_.erase(conn);
  NotifyIfDone();
}

std::chrono::milliseconds Server::Impl::SweepInterval() const {
  const auto shortest = std::min(options_.read_header_timeout, options_.idle_timeout);
  return std::clamp(shortest / 8, std::chrono::milliseconds(5), std::chrono::milliseconds(500));
}

void Server::Impl::ScheduleSweep() {
  sweep_timer_.expires_after(SweepInterval());
  sweep_timer_.async_wait([this](const boost::system::error_code& ec) {
    if (ec) return;
    Sweep();
    ScheduleSweep();
  });
}

void Server::Impl::Sweep() {
  const std::int64_t now = MonotonicNanos();
  std::lock_guard lock(mu_);
  for (Connection* c : conns_) {
    c->ExpireIfDue(now);
    c->CheckPeer();
  }
}

Server::Server(std::shared_ptr<Handler> handler, ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(handler), std::move(options))) {}

Server::~Server() = default;

Status Server::Serve(Listener listener) { return impl_->Serve(std::move(listener)); }

void Server::Shutdown() { impl_->Shutdown(); }

}  // namespace quillon::http
