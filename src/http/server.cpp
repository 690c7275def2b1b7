/*
 * Runs the accept side of the server on one io_context. Construction builds the shared
 * ServerContext: options, handler, connection set, and a handler pool bound to the loop's
 * executor. Serve loads TLS, opens the connection set, wraps a duplicate of the listener in an
 * asio acceptor, posts the first Accept, runs the loop on its threads, then blocks until
 * StopAccepting clears accepting_. Shutdown, from any thread, marks the context stopping, shuts
 * the connections down and posts StopAccepting to the loop. Serve then waits for connections and
 * handlers to drain, stops the loop, joins its threads and returns any accept error recorded.
 */
#include "http/server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/basic_socket_acceptor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "http/connection.h"
#include "http/connection_set.h"
#include "http/handler_pool.h"
#include "http/tls_context.h"

namespace quillon::http {

namespace {

namespace asio = boost::asio;
using Acceptor = asio::basic_socket_acceptor<asio::generic::stream_protocol>;

// Accept failures that pass: too many open files, a client that gave up.
bool TemporaryAcceptError(const boost::system::error_code& ec) {
  // The errors listed make Accept back off and retry; any other error is stored for Serve and ends
  // serving through Shutdown.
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

class Server::Impl {
 public:
  Impl(std::shared_ptr<Handler> handler, ServerOptions options) : retry_timer_(io_) {
    context_ = std::make_shared<ServerContext>();
    context_->options = std::move(options);
    context_->handler = std::move(handler);
    context_->connections = std::make_shared<ConnectionSet>();
    HandlerPoolOptions pool;
    pool.max_threads = context_->options.max_handlers != 0 ? context_->options.max_handlers : DefaultMaxHandlers();
    pool.queue_wait = context_->options.queue_wait;
    context_->pool = std::make_shared<HandlerPool>(io_.get_executor(), pool);
  }

  ~Impl() {
    context_->pool->WaitIdle();
    context_->pool->Stop();
    context_->connections->Close();
  }

  Status Serve(Listener listener);
  void Shutdown();

 private:
  void Accept();
  void StopAccepting();

  // Declared first so that it outlives whatever the event loop's destruction
  // releases.
  std::shared_ptr<ServerContext> context_;
  // Guards accepting_, shut_ and serve_error_, which loop threads, Serve and callers of Shutdown
  // all touch.
  std::mutex mu_;
  std::condition_variable done_cv_;
  bool accepting_ = false;
  bool shut_ = false;
  std::optional<quillon::Error> serve_error_;
  asio::io_context io_;
  std::optional<Acceptor> acceptor_;
  Listener listener_;
  bool tcp_ = false;
  asio::steady_timer retry_timer_;
  // Zero after each successful accept; grows with each temporary failure.
  std::chrono::milliseconds retry_delay_{0};
};

Status Server::Impl::Serve(Listener listener) {
  const ServerOptions& options = context_->options;
  if (options.tls) {
    auto ctx = MakeServerTlsContext(options.cert_file, options.key_file);
    if (!ctx) return std::unexpected(ctx.error());
    context_->tls = std::move(*ctx);
  }
  if (auto ok = context_->connections->Open(io_); !ok) return ok;

  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    return Fail(quillon::Error::FromErrno(errno, "serve: getsockname"));
  }
  // Decides the acceptor's protocol and whether TCP_NODELAY is set per accepted socket;
  // Unix-domain listeners get protocol 0.
  tcp_ = ss.ss_family == AF_INET || ss.ss_family == AF_INET6;
  const asio::generic::stream_protocol protocol(ss.ss_family, tcp_ ? IPPROTO_TCP : 0);
  {
    std::lock_guard lock(mu_);
    // A Shutdown that already ran makes Serve return success without accepting; the listener is
    // dropped with the argument.
    if (shut_) return {};
    // The acceptor gets a duplicate; the listener itself stays until the
    // accepting stops, so that it can remove its socket file.
    const int fd = ::fcntl(listener.fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return Fail(quillon::Error::FromErrno(errno, "serve: dup"));
    boost::system::error_code ec;
    acceptor_.emplace(io_);
    acceptor_->assign(protocol, fd, ec);
    // The acceptor did not take the duplicate, so it is closed here.
    if (ec) {
      ::close(fd);
      return Fail("serve: " + ec.message());
    }
    accepting_ = true;
    listener_ = std::move(listener);
  }
  // Posted so that async_accept is started from a loop thread.
  asio::post(io_, [this] { Accept(); });

  // Keeps io_.run() from returning while the loop has no pending work.
  auto work = asio::make_work_guard(io_);
  unsigned n = options.io_threads != 0 ? options.io_threads : std::thread::hardware_concurrency();
  // hardware_concurrency may report 0, so at least one loop thread runs.
  n = std::max(1U, n);
  context_->loop_threads = n;
  std::vector<std::thread> threads;
  threads.reserve(n);
  for (unsigned i = 0; i < n; ++i) threads.emplace_back([this] { io_.run(); });

  {
    std::unique_lock lock(mu_);
    done_cv_.wait(lock, [&] { return !accepting_; });
  }
  // Connections and handlers drain before io_.stop(), so loop work they still post can run.
  context_->connections->WaitEmpty();
  context_->pool->WaitIdle();
  context_->pool->Stop();
  work.reset();
  io_.stop();
  for (auto& t : threads) t.join();
  // Its watch is an event-loop object and must go before the loop does.
  context_->connections->Close();
  std::lock_guard lock(mu_);
  if (serve_error_) return std::unexpected(*serve_error_);
  return {};
}

void Server::Impl::Shutdown() {
  {
    std::lock_guard lock(mu_);
    shut_ = true;
  }
  // Set before the connections shut down, so an accept completing now drops its socket instead of
  // starting a connection.
  context_->stopping.store(true);
  context_->connections->ShutdownAll();
  // The acceptor and retry timer are loop objects, so StopAccepting runs on a loop thread.
  asio::post(io_, [this] { StopAccepting(); });
}

void Server::Impl::StopAccepting() {
  boost::system::error_code ec;
  // Closing cancels a pending async_accept, whose handler then sees operation_aborted.
  if (acceptor_) acceptor_->close(ec);
  listener_.Close();
  // Cancelling makes a pending retry wait complete with an error, so it does not call Accept.
  retry_timer_.cancel();
  std::lock_guard lock(mu_);
  accepting_ = false;
  done_cv_.notify_all();
}

void Server::Impl::Accept() {
  // Also reached from the retry timer, so a stop that came meanwhile ends the accepting here.
  if (context_->stopping) return;
  acceptor_->async_accept([this](const boost::system::error_code& ec, Socket socket) {
    if (ec == asio::error::operation_aborted || context_->stopping) return;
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
    if (tcp_) {
      int on = 1;
      ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    try {
      std::make_shared<Connection>(context_, std::move(socket))->Start();
    } catch (const std::exception&) {
      // Out of memory or TLS state: this client is turned away, the rest go on.
    }
    // Re-armed after every accepted socket, including one turned away, so one accept stays
    // pending.
    Accept();
  });
}

Server::Server(std::shared_ptr<Handler> handler, ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(handler), std::move(options))) {}

Server::~Server() = default;

Status Server::Serve(Listener listener) { return impl_->Serve(std::move(listener)); }

void Server::Shutdown() { impl_->Shutdown(); }

}  // namespace quillon::http
