#pragma once

// The HTTP server: accepts connections on a listener, speaks HTTP/1.1 (and
// HTTP/2 when TLS negotiates "h2"), and runs every request's handler on a
// thread of its own.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "common/error.h"
#include "http/handler.h"
#include "http/listener.h"

namespace quillon::http {

struct ServerOptions {
  // A client must deliver a complete request head within this time of the
  // connection becoming active.
  std::chrono::milliseconds read_header_timeout = std::chrono::seconds(30);
  // A keep-alive connection idle for longer is closed.
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(300);
  // A request head larger than this is answered with 431.
  std::size_t max_header_bytes = 1 << 20;
  // Serve HTTPS with these PEM files (loaded when Serve starts).
  bool tls = false;
  std::string cert_file;
  std::string key_file;
  // Threads running the network event loop; 0 picks the number of cores.
  unsigned io_threads = 0;
};

class Server {
 public:
  Server(std::shared_ptr<Handler> handler, ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serves on `listener` until Shutdown; takes ownership of it. Fails when the
  // TLS files cannot be loaded or accepting fails; returns success after a
  // Shutdown once every request in progress has finished.
  Status Serve(Listener listener);

  // Graceful stop, callable from any thread: stop accepting, close idle
  // connections, let requests in progress finish. Serve then returns.
  void Shutdown();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillon::http
