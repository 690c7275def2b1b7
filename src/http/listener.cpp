/*
 * Opens listening stream sockets from a TCP "host:port", a Unix-domain path, or descriptors that
 * systemd passed in, and wraps each in a move-only Listener that closes its descriptor and, for a
 * Unix socket it created, removes the socket file. ListenTcp and ListenUnix check their input
 * first, then share ListenOn, which creates, configures, binds and listens, closing the descriptor
 * on any failure. SysError and ListenError shape errors like "listen tcp host: bind: address
 * already in use". ListenSystemd reads the systemd environment once into a process-wide table and
 * hands out duplicates of its descriptors.
 */
#include "http/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "http/socket_address.h"

namespace quillon::http {

namespace {

// Socket errors read like the platform's: "bind: address already in use".
Error SysError(std::string_view context, int errnum) {
  // Only the first letter is lowered, so "Address already in use" becomes "bind: address already
  // in use".
  const Error e = Error::FromErrno(errnum);
  std::string text = e.message();
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return Error(e.kind(), std::string(context) + ": " + text);
}

// An empty address is left out, giving "listen tcp: address ...: invalid port" for errors found
// before resolving.
Error ListenError(std::string_view net, std::string_view address, Error cause) {
  std::string prefix("listen ");
  prefix.append(net);
  if (!address.empty()) prefix.append(" ").append(address);
  return Error::Wrap(prefix, std::move(cause));
}

// `shown` only labels errors; `dual_stack` clears IPV6_V6ONLY so a socket on "::" also accepts
// IPv4 peers.
Result<Listener> ListenOn(int family, const sockaddr* addr, socklen_t len, std::string_view net,
                          std::string_view shown, bool dual_stack) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(ListenError(net, shown, SysError("socket", errno)));
  // SO_REUSEADDR applies to IP sockets only; its result, like IPV6_V6ONLY's, is ignored.
  if (family != AF_UNIX) {
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (family == AF_INET6) {
      int v6only = dual_stack ? 0 : 1;
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
    }
  }
  if (::bind(fd, addr, len) != 0) {
    // errno is saved first because close may overwrite it.
    const int err = errno;
    ::close(fd);
    return Fail(ListenError(net, shown, SysError("bind", err)));
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    const int err = errno;
    ::close(fd);
    return Fail(ListenError(net, shown, SysError("listen", err)));
  }
  return Listener(fd, LocalAddress(fd));
}

}  // namespace

Listener::Listener(Listener&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      local_address_(std::move(o.local_address_)),
      unlink_path_(std::move(o.unlink_path_)) {
  // Emptied so the moved-from object's Close cannot unlink a file the new owner still listens on.
  o.unlink_path_.clear();
}

Listener& Listener::operator=(Listener&& o) noexcept {
  if (this != &o) {
    // Whatever this listener held is closed first, its socket file included.
    Close();
    fd_ = std::exchange(o.fd_, -1);
    local_address_ = std::move(o.local_address_);
    unlink_path_ = std::move(o.unlink_path_);
    o.unlink_path_.clear();
  }
  return *this;
}

Listener::~Listener() { Close(); }

void Listener::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // A socket file we created would block the next start; remove it.
  if (!unlink_path_.empty()) ::unlink(unlink_path_.c_str());
  unlink_path_.clear();
}

// The socket file is kept too: the caller now owns both descriptor and file.
int Listener::Release() {
  unlink_path_.clear();
  return std::exchange(fd_, -1);
}

Result<Listener> ListenTcp(const std::string& host_port) {
  // The last colon splits host from port, so "[::1]:8080" gives "[::1]" and "8080", while "::1:80"
  // leaves "::1", which the colon check rejects.
  const size_t colon = host_port.rfind(':');
  if (colon == std::string::npos) {
    return Fail(ListenError("tcp", "", Error("address " + host_port + ": missing port in address")));
  }
  std::string host = host_port.substr(0, colon);
  const std::string port = host_port.substr(colon + 1);
  if (!host.empty() && host.front() == '[') {
    if (host.back() != ']') {
      return Fail(ListenError("tcp", "", Error("address " + host_port + ": missing ']' in address")));
    }
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return Fail(ListenError("tcp", "", Error("address " + host_port + ": too many colons in address")));
  }
  // At most five digits keeps stoul from overflowing; "65536" passes that test but fails the range
  // check. Port "0" is accepted.
  if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5 ||
      std::stoul(port) > 65535) {
    return Fail(ListenError("tcp", "", Error("address " + host_port + ": invalid port")));
  }

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  // An empty host means every interface, IPv6 and IPv4 alike.
  const bool wildcard = host.empty();
  // An empty host resolves "::", and ListenOn then gets dual_stack true.
  const int rc = ::getaddrinfo(wildcard ? "::" : host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) {
    std::string why = rc == EAI_SYSTEM ? SysError("lookup " + host, errno).message()
                                       : "lookup " + host + ": no such host";
    return Fail(ListenError("tcp", "", Error(why)));
  }
  // Prefer IPv4 as the platform's resolver order would for "localhost".
  const addrinfo* pick = found;
  // With no IPv4 entry, the first result stays picked.
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) {
      pick = ai;
      break;
    }
  }
  // A wildcard address is shown as typed; otherwise the resolved numeric form is used.
  const std::string shown = wildcard ? host_port : FormatAddress(pick->ai_addr, pick->ai_addrlen);
  // pick points into `found`, so the list is freed only after ListenOn returns.
  auto result = ListenOn(pick->ai_family, pick->ai_addr, static_cast<socklen_t>(pick->ai_addrlen), "tcp", shown,
                         wildcard);
  ::freeaddrinfo(found);
  return result;
}

Result<Listener> ListenUnix(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path plus its terminating NUL must fit in sun_path.
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    return Fail(ListenError("unix", path, SysError("bind", EINVAL)));
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  // addr is zero-initialized, so the NUL counted in the length is already there.
  auto listener = ListenOn(AF_UNIX, reinterpret_cast<const sockaddr*>(&addr),
                           static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1), "unix",
                           path, false);
  if (!listener) return listener;
  // Set only after a successful bind, so a file that made bind fail is never removed.
  listener->unlink_path_ = path;
  listener->local_address_ = path;
  return listener;
}

namespace {

// Maps each LISTEN_FDNAMES name to its descriptors in passing order; error holds a positive errno.
struct ActivatedSockets {
  std::once_flag once;
  int error = 0;
  std::map<std::string, std::vector<int>, std::less<>> by_name;
};

ActivatedSockets& Activated() {
  static ActivatedSockets sockets;
  return sockets;
}

}  // namespace

Result<Listener> ListenSystemd(const std::string& name) {
  ActivatedSockets& sockets = Activated();
  // The environment is consumed once, so later look-ups share the result.
  std::call_once(sockets.once, [&] {
    char** names = nullptr;
    // The argument 1 has the library unset the LISTEN_* variables, so child processes do not
    // inherit them.
    const int n = ::sd_listen_fds_with_names(1, &names);
    if (n < 0) {
      sockets.error = -n;
      return;
    }
    for (int i = 0; i < n; ++i) {
      const int fd = SD_LISTEN_FDS_START + i;
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      // Descriptors without a name are filed under the empty name.
      std::string fd_name = names != nullptr && names[i] != nullptr ? names[i] : "";
      sockets.by_name[fd_name].push_back(fd);
    }
    if (names != nullptr) {
      for (int i = 0; i < n; ++i) ::free(names[i]);
      ::free(static_cast<void*>(names));
    }
  });
  if (sockets.error != 0) return Fail(SysError("sd_listen_fds", sockets.error));
  auto it = sockets.by_name.find(name);
  if (it == sockets.by_name.end() || it->second.empty()) {
    return Fail("unknown sd-listen-fd address '" + name + "'");
  }
  // Hand out a duplicate so that dropping one Listener keeps the original.
  const int fd = ::fcntl(it->second.front(), F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return Fail(SysError("sd-listen-fd " + name, errno));
  // The final 1 requires the socket to be listening, not just a stream socket.
  if (::sd_is_socket(fd, AF_UNSPEC, SOCK_STREAM, 1) <= 0) {
    ::close(fd);
    return Fail("sd-listen-fd " + name + ": not a listening stream socket");
  }
  return Listener(fd, LocalAddress(fd));
}

}  // namespace quillon::http
