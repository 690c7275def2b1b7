/*
 * Helpers for the HTTP tests. TestServer runs Server::Serve on its own thread over a given
 * listener or a fresh loopback one, and Stop shuts it down and joins only once. Client is a
 * blocking raw-socket HTTP/1.1 client for Unix paths, IPv4 and bracketed IPv6 addresses; received
 * bytes collect in buf_, from which Take and ReadLine consume exactly what parsing needs and leave
 * the rest for the next response. Read parses the status line and headers, then a body that is
 * chunked, sized by Content-Length or read until close, and Get combines connect, send and Read
 * for a one-shot request.
 */
#include "test_support.h"

#include <signal.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace quillon::http::testing {

std::string ReadAll(Request& r) {
  std::string out;
  char buf[65536];
  for (;;) {
    auto n = r.body->Read(buf);
    // A read error yields "", the same as an empty body.
    if (!n) return "";
    if (*n == 0) return out;
    out.append(buf, *n);
  }
}

TestServer::TestServer(FuncHandler::Fn fn, ServerOptions options, std::optional<Listener> listener) {
  // As the program does: a peer that left is an error, not a signal.
  ::signal(SIGPIPE, SIG_IGN);
  if (!listener) {
    auto l = ListenTcp("127.0.0.1:0");
    if (!l) throw std::runtime_error(l.error().message());
    listener = std::move(*l);
  }
  // Taken before the listener is moved into the serving thread.
  address_ = listener->local_address();
  server_ = std::make_unique<Server>(std::make_shared<FuncHandler>(std::move(fn)), std::move(options));
  // result_ is written by this thread and read by Stop only after join.
  thread_ = std::thread([this, l = std::move(*listener)]() mutable { result_ = server_->Serve(std::move(l)); });
}

TestServer::~TestServer() { (void)Stop(); }

// Idempotent: later calls return the stored result, or a default Status if Serve produced none.
Status TestServer::Stop() {
  if (!stopped_) {
    stopped_ = true;
    server_->Shutdown();
    thread_.join();
  }
  return result_.value_or(Status{});
}

Client::Client(const std::string& address) {
  // A leading '/' means a Unix socket path, truncated to leave room for the terminating NUL.
  if (!address.empty() && address.front() == '/') {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    std::strncpy(un.sun_path, address.c_str(), sizeof un.sun_path - 1);
    // A failed connect closes the socket, so connected() reports false.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&un), sizeof un) != 0) Close();
    return;
  }
  // The last colon is used so "[::1]:8080" splits into host "[::1]" and port 8080; the brackets
  // are stripped below.
  const auto colon = address.rfind(':');
  std::string host = address.substr(0, colon);
  const int port = std::stoi(address.substr(colon + 1));
  if (host.front() == '[') {
    host = host.substr(1, host.size() - 2);
    fd_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET6, host.c_str(), &in6.sin6_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&in6), sizeof in6) != 0) Close();
    return;
  }
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, host.c_str(), &in.sin_addr);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0) Close();
}

Client::~Client() { Close(); }

void Client::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool Client::Send(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    // A short send is continued; 0 or -1 counts as failure.
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool Client::Fill() {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  // Five seconds of silence counts as failure, the same as EOF or an error.
  if (::poll(&p, 1, 5000) <= 0) return false;
  char tmp[65536];
  const ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
  if (n <= 0) return false;
  buf_.append(tmp, static_cast<size_t>(n));
  return true;
}

// Blocks until at least n bytes are buffered and leaves any excess for later reads.
std::optional<std::string> Client::Take(std::size_t n) {
  while (buf_.size() < n) {
    if (!Fill()) return std::nullopt;
  }
  std::string out = buf_.substr(0, n);
  buf_.erase(0, n);
  return out;
}

std::optional<std::string> Client::ReadLine() {
  for (;;) {
    const auto pos = buf_.find("\r\n");
    if (pos != std::string::npos) {
      std::string line = buf_.substr(0, pos);
      buf_.erase(0, pos + 2);
      return line;
    }
    if (!Fill()) return std::nullopt;
  }
}

std::optional<Response> Client::Read(bool head) {
  Response r;
  auto status = ReadLine();
  // "HTTP/1.1 200" is 12 characters: the version is the first 8 and the code sits at positions 9
  // to 11.
  if (!status || status->size() < 12) return std::nullopt;
  r.version = status->substr(0, 8);
  r.status = std::stoi(status->substr(9, 3));
  for (;;) {
    auto line = ReadLine();
    if (!line) return std::nullopt;
    if (line->empty()) break;
    const auto colon = line->find(':');
    std::string name = line->substr(0, colon);
    // Names are lowercased, so Header lookups must use lowercase names.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string value = line->substr(colon + 1);
    // Only leading spaces are stripped from the value.
    value.erase(0, value.find_first_not_of(' '));
    r.headers.emplace(name, value);
  }
  // HEAD answers and 1xx, 204 and 304 responses carry no body.
  if (head || r.status == 204 || r.status == 304 || r.status < 200) return r;
  if (r.Header("transfer-encoding") == "chunked") {
    r.chunked = true;
    for (;;) {
      auto size_line = ReadLine();
      if (!size_line) return std::nullopt;
      // Chunk sizes are hex, "1a" is 26; Take(size + 2) also consumes the chunk's trailing CRLF,
      // which is not appended.
      const std::size_t size = std::stoul(*size_line, nullptr, 16);
      if (size == 0) {
        // Consumes the one empty line that ends a body without trailer fields.
        auto end = ReadLine();
        if (!end) return std::nullopt;
        return r;
      }
      auto chunk = Take(size + 2);
      if (!chunk) return std::nullopt;
      r.body.append(*chunk, 0, size);
    }
  }
  if (r.headers.count("content-length") != 0) {
    auto body = Take(std::stoul(r.Header("content-length")));
    if (!body) return std::nullopt;
    r.body = *body;
    return r;
  }
  // With neither chunking nor Content-Length, the body runs until the peer closes.
  r.body = ReadUntilClose();
  return r;
}

std::string Client::ReadUntilClose() {
  // Fill stops on EOF, error or 5 s of silence.
  while (Fill()) {
  }
  return std::exchange(buf_, {});
}

// True once the peer closes or errors, with any data received before that discarded; false if
// nothing arrives within the timeout.
bool Client::WaitClosed(int timeout_ms) {
  if (fd_ < 0) return true;
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    char tmp[4096];
    const ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) return true;
  }
}

// Opens a fresh connection per call; nullopt if connecting, sending or parsing fails.
std::optional<Response> Get(const std::string& address, const std::string& target) {
  Client c(address);
  if (!c.connected()) return std::nullopt;
  if (!c.Send("GET " + target + " HTTP/1.1\r\nHost: test\r\n\r\n")) return std::nullopt;
  return c.Read();
}

}  // namespace quillon::http::testing
