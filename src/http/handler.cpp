/*
 * Default behaviour and helpers shared by every transport: a SendFile that copies a file range
 * through Write, the plain-text error reply, and the reason-phrase table that the HTTP/1 head
 * falls back on.
 */
#include "http/handler.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace quillon::http {

Status ResponseWriter::SendFile(int fd, std::uint64_t offset, std::uint64_t length) {
  // The buffer is at most 256 KiB but no larger than the range, so a 1000-byte range allocates
  // 1000 bytes; a zero length allocates nothing and the loop never runs.
  std::vector<char> buf(std::min<std::uint64_t>(length, 256 * 1024));
  while (length > 0) {
    const size_t want = static_cast<size_t>(std::min<std::uint64_t>(length, buf.size()));
    // pread leaves the file offset of `fd` alone, so the caller's descriptor position does not
    // change.
    const ssize_t n = ::pread(fd, buf.data(), want, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(quillon::Error::FromErrno(errno, "read"));
    }
    // End of file before `length` bytes were read means the range cannot be completed.
    if (n == 0) return Fail(ErrorKind::kEndOfData);
    auto written = Write(std::span<const char>(buf.data(), static_cast<size_t>(n)));
    if (!written) return Fail(written.error());
    offset += static_cast<std::uint64_t>(n);
    length -= static_cast<std::uint64_t>(n);
  }
  return {};
}

void Error(ResponseWriter& w, std::string_view message, int status) {
  Headers& h = w.header();
  // A length set earlier by the handler would not match this body.
  h.Remove("Content-Length");
  h.Set("Content-Type", "text/plain; charset=utf-8");
  h.Set("X-Content-Type-Options", "nosniff");
  // Has no effect when a status was already written; the text is then appended to that response,
  // and the write result is dropped.
  w.WriteHeader(status);
  std::string body(message);
  body.push_back('\n');
  (void)w.WriteString(body);
}

std::string_view StatusText(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    case 507: return "Insufficient Storage";
    // Unknown codes give an empty phrase, which the HTTP/1 head replaces with "status code N".
    default: return "";
  }
}

}  // namespace quillon::http
