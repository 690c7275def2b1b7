#pragma once

// Helpers for the server tests: a server on a thread, a raw client socket
// with a tiny response reader, handlers from lambdas.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "http/handler.h"
#include "http/listener.h"
#include "http/server.h"

namespace quillon::http::testing {

class FuncHandler : public Handler {
 public:
  using Fn = std::function<void(ResponseWriter&, Request&)>;
  explicit FuncHandler(Fn fn) : fn_(std::move(fn)) {}
  void ServeHTTP(ResponseWriter& w, Request& r) override { fn_(w, r); }

 private:
  Fn fn_;
};

// Reads the whole request body; "" on error.
std::string ReadAll(Request& r);

// Serves on a listener from a thread of its own until Stop.
class TestServer {
 public:
  TestServer(FuncHandler::Fn fn, ServerOptions options = {}, std::optional<Listener> listener = std::nullopt);
  ~TestServer();
  const std::string& address() const { return address_; }
  // Graceful shutdown; returns what Serve returned.
  Status Stop();
  Server& server() { return *server_; }

 private:
  std::unique_ptr<Server> server_;
  std::string address_;
  std::thread thread_;
  std::optional<Status> result_;
  bool stopped_ = false;
};

struct Response {
  int status = 0;
  std::string version;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  bool chunked = false;
  std::string Header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? "" : it->second;
  }
};

// A blocking client socket. Every read gives up after a few seconds so that a
// broken server fails the test instead of hanging it.
class Client {
 public:
  // "127.0.0.1:port", or a Unix socket path.
  explicit Client(const std::string& address);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  bool Send(std::string_view data);
  // Reads one response (after a HEAD request, pass head=true).
  std::optional<Response> Read(bool head = false);
  // Reads exactly one line of the head; for checking "100 Continue".
  std::optional<std::string> ReadLine();
  // True when the server closed the connection (within the timeout).
  bool WaitClosed(int timeout_ms = 5000);
  std::string ReadUntilClose();
  void Close();

 private:
  bool Fill();
  std::optional<std::string> Take(std::size_t n);

  int fd_ = -1;
  std::string buf_;
};

// A quick GET with a fresh connection.
std::optional<Response> Get(const std::string& address, const std::string& target);

}  // namespace quillon::http::testing
