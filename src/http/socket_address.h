#pragma once

// Text forms of socket addresses: "127.0.0.1:80", "[::1]:8080", a Unix path.

#include <sys/socket.h>

#include <string>

namespace quillon::http {

std::string FormatAddress(const sockaddr* addr, socklen_t len);
// The local address of a bound socket; "" when it cannot be read.
std::string LocalAddress(int fd);
// The peer of a connected socket; "@" for a Unix-domain peer.
std::string RemoteAddress(int fd);

}  // namespace quillon::http
