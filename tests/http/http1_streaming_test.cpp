// Large bodies stream through bounded buffers, and files go out zero-copy.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "test_support.h"

namespace quillon::http {
namespace {

using testing::Client;
using testing::TestServer;

constexpr std::uint64_t kLarge = 200ULL << 20;

// Returns the resident set size in KiB from the VmRSS line of /proc/self/status. std::stol skips
// the spaces after the colon and stops at " kB". It returns 0 if no such line is found.
long RssKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return 0;
}

// The largest RSS growth seen while `fn` runs.
template <typename Fn>
long PeakGrowthKiB(Fn fn) {
  const long before = RssKiB();
  std::atomic<bool> done{false};
  std::atomic<long> peak{before};
  // Samples RSS every 5 ms until fn returns, so a spike shorter than that can go unseen. The
  // result is at most the true peak growth.
  std::thread sampler([&] {
    while (!done) {
      peak = std::max(peak.load(), RssKiB());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  fn();
  done = true;
  sampler.join();
  // peak starts at `before` and only ever rises, so the growth is never negative.
  return peak - before;
}

// "/upload" counts the body; "/download" writes kLarge bytes in pieces.
void Streams(ResponseWriter& w, Request& r) {
  if (r.target == "/upload") {
    // A fixed 100 KiB buffer keeps the handler's own memory bounded whatever the body size.
    std::vector<char> buf(100 * 1024);
    std::uint64_t total = 0;
    char last = 0;
    for (;;) {
      auto n = r.body->Read(buf);
      if (!n || *n == 0) break;
      total += *n;
      // Keeps the last byte so the reply shows the body's fill byte (1 or 2 below) came through,
      // not just its length.
      last = buf[*n - 1];
    }
    (void)w.WriteString(std::to_string(total) + " " + std::to_string(static_cast<int>(last)));
    return;
  }
  // 65543 bytes does not divide 200 MiB (about 3199.66 pieces), so the loop also writes a short
  // final piece.
  std::vector<char> piece(64 * 1024 + 7, 'd');
  // Only "/download-length" declares a length; "/download" leaves the framing to the writer, and
  // the test reads that answer as chunked.
  if (r.target == "/download-length") w.header().Set("Content-Length", std::to_string(kLarge));
  for (std::uint64_t left = kLarge; left > 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
    // A failed write, such as after the client has gone, ends the handler.
    if (!w.Write(std::span<const char>(piece.data(), n))) return;
    left -= n;
  }
}

// Counts the bytes after the head (chunk framing included) until the body
// of `length` bytes or the last chunk has arrived.
std::uint64_t DrainResponse(Client& c, bool chunked, std::uint64_t length) {
  std::uint64_t total = 0;
  std::uint64_t head = 0;
  char buf[256 * 1024];
  // For a fixed length, head is taken from the first recv as the offset just past the blank line.
  // The loop ends once the bytes after it reach length, on a 10 s poll timeout, or on a closed
  // socket.
  while (!chunked && (head == 0 || total - head < length)) {
    pollfd p{c.fd(), POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    const ssize_t n = ::recv(c.fd(), buf, sizeof buf, 0);
    if (n <= 0) break;
    if (head == 0) head = std::string_view(buf, static_cast<std::size_t>(n)).find("\r\n\r\n") + 4;
    total += static_cast<std::uint64_t>(n);
  }
  while (chunked) {
    pollfd p{c.fd(), POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    const ssize_t n = ::recv(c.fd(), buf, sizeof buf, 0);
    if (n <= 0) break;
    total += static_cast<std::uint64_t>(n);
    // head stays 0 here, so the count includes the head and the chunk framing and comes out above
    // kLarge.
    if (std::string_view(buf, static_cast<std::size_t>(n)).ends_with("0\r\n\r\n")) break;
  }
  return total - head;
}

TEST(Http1Streaming, LargeBodiesBothWaysInBoundedMemory) {
  TestServer server(Streams);
  const long upload = PeakGrowthKiB([&] {
    Client c(server.address());
    ASSERT_TRUE(c.Send("PUT /upload HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(kLarge) + "\r\n\r\n"));
    std::string block(1 << 20, '\x01');
    // 200 sends of 1 MiB each make exactly kLarge.
    for (std::uint64_t sent = 0; sent < kLarge; sent += block.size()) ASSERT_TRUE(c.Send(block));
    auto r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, std::to_string(kLarge) + " 1");
  });
  const long chunked_upload = PeakGrowthKiB([&] {
    Client c(server.address());
    ASSERT_TRUE(c.Send("PUT /upload HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"));
    // "100000" is hex for 1 MiB, the size of each chunk's data.
    std::string chunk = "100000\r\n" + std::string(1 << 20, '\x02') + "\r\n";
    for (std::uint64_t sent = 0; sent < kLarge; sent += 1 << 20) ASSERT_TRUE(c.Send(chunk));
    ASSERT_TRUE(c.Send("0\r\n\r\n"));
    auto r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, std::to_string(kLarge) + " 2");
  });
  for (const std::string target : {"/download", "/download-length"}) {
    const long download = PeakGrowthKiB([&] {
      Client c(server.address());
      ASSERT_TRUE(c.Send("GET " + target + " HTTP/1.1\r\nHost: h\r\n\r\n"));
      EXPECT_GE(DrainResponse(c, target == "/download", kLarge), kLarge);
    });
    // 32 * 1024 KiB is 32 MiB, far below the 200 MiB that passes through.
    EXPECT_LT(download, 32 * 1024) << target;
  }
  EXPECT_LT(upload, 32 * 1024);
  EXPECT_LT(chunked_upload, 32 * 1024);
}

TEST(Http1Streaming, SendFile) {
  // The process id in the name keeps test processes running at once from sharing one file.
  const std::string path = ::testing::TempDir() + "quillon-sendfile-" + std::to_string(::getpid());
  std::string content(3 << 20, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  std::ofstream(path, std::ios::binary) << content;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // "/range/OFF/LEN", with "?cl" for a declared length.
  TestServer server([&](ResponseWriter& w, Request& r) {
    // substr(7) drops "/range/". For "/range/1/1048576?cl", stoull stops at '?', giving off 1 and
    // len 1048576.
    const auto parts = r.target.substr(7);
    const auto slash = parts.find('/');
    const std::uint64_t off = std::stoull(parts.substr(0, slash));
    const std::uint64_t len = std::stoull(parts.substr(slash + 1));
    if (r.target.ends_with("?cl")) w.header().Set("Content-Length", std::to_string(len));
    (void)w.WriteString("[");
    // If SendFile fails, the closing "]" is never written.
    if (!w.SendFile(fd, off, len)) return;
    (void)w.WriteString("]");
  });
  struct Case {
    std::string target;
    std::uint64_t off, len;
  };
  const Case cases[] = {
      {"/range/0/100", 0, 100},                   // fits the buffer: exact length
      {"/range/5/2000000", 5, 2000000},           // chunked, zero-copy
      {"/range/1/1048576?cl", 1, 1048576},        // declared length, "[" and "]" cut off
  };
  Client c(server.address());
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.target);
    ASSERT_TRUE(c.Send("GET " + tc.target + " HTTP/1.1\r\nHost: h\r\n\r\n"));
    auto r = c.Read();
    ASSERT_TRUE(r);
    const std::string slice = content.substr(tc.off, tc.len);
    if (tc.target.ends_with("?cl")) {
      // The declared 1048576 bytes hold "[" plus the first 1048575 bytes of the slice, so the
      // slice's last byte and "]" are cut off.
      EXPECT_EQ(r->body, "[" + slice.substr(0, slice.size() - 1));
      break;  // the handler overran its declared length
    }
    EXPECT_EQ(r->body, "[" + slice + "]");
  }
  ::close(fd);
  // Removes the temporary file once every case has run.
  std::remove(path.c_str());
}

}  // namespace
}  // namespace quillon::http
