/*
 * Turns socket addresses into text: IPv4 as address and port, IPv6 with the address in brackets,
 * and Unix-domain addresses as their path. LocalAddress and RemoteAddress fetch a descriptor's
 * address with getsockname or getpeername and format it, giving an empty string when the call
 * fails; families other than these three also give an empty string.
 */
#include "http/socket_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <cstddef>
#include <cstring>

namespace quillon::http {

std::string FormatAddress(const sockaddr* addr, socklen_t len) {
  // INET6_ADDRSTRLEN also fits any IPv4 text.
  char host[INET6_ADDRSTRLEN] = {};
  switch (addr->sa_family) {
    case AF_INET: {
      const auto* in = reinterpret_cast<const sockaddr_in*>(addr);
      ::inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
      std::string out(host);
      out.push_back(':');
      // ntohs turns the port from network byte order.
      out.append(std::to_string(ntohs(in->sin_port)));
      return out;
    }
    case AF_INET6: {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
      ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
      std::string out("[");
      out.append(host).append("]:").append(std::to_string(ntohs(in6->sin6_port)));
      return out;
    }
    case AF_UNIX: {
      const auto* un = reinterpret_cast<const sockaddr_un*>(addr);
      // Path length comes from len: an unnamed socket whose len covers only the family gives max 0
      // and so "". strnlen stops at a NUL or at max.
      const size_t max = len > offsetof(sockaddr_un, sun_path) ? len - offsetof(sockaddr_un, sun_path) : 0;
      return std::string(un->sun_path, ::strnlen(un->sun_path, max));
    }
    default:
      return "";
  }
}

std::string LocalAddress(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  return FormatAddress(reinterpret_cast<const sockaddr*>(&ss), len);
}

std::string RemoteAddress(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  if (ss.ss_family == AF_UNIX) return "@";
  return FormatAddress(reinterpret_cast<const sockaddr*>(&ss), len);
}

}  // namespace quillon::http
