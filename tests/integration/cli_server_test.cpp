// The server's lifecycle as an operator sees it: listening, serving, stopping.

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "cli_process.h"

namespace quillon {
namespace {

using testing::Process;
using testing::TempDir;

// Sends one request over the Unix socket and returns the start of the answer.
std::string RequestOverUnixSocket(const std::string& path) {
  // Returns at most 63 bytes of the first read, or "connect failed", or an empty string on end of
  // stream or a read error. Connection: close lets the server end the exchange after one answer.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // addr was zeroed and copy stops one byte short of sun_path's size, so the path stays
  // NUL-terminated. Longer paths are cut.
  path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "connect failed";
  }
  std::string req = "OPTIONS / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  (void)!::write(fd, req.data(), req.size());
  char buf[64] = {};
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
}

TEST(CliServerTest, ServesOnUnixSocketUntilTerminated) {
  TempDir dir;
  std::string sock = (dir.path() / "q.sock").string();
  // The port plays no part for a Unix socket.
  Process p(dir.path(), {"-a", "unix:" + sock, "-p", "1"});
  ASSERT_TRUE(p.started());
  // The test connects only after "listening" appears, because the socket file may not exist before
  // then.
  ASSERT_TRUE(p.WaitForStderr("listening")) << p.err();
  EXPECT_NE(p.err().find("\"address\": \"" + sock + "\""), std::string::npos) << p.err();
  EXPECT_TRUE(RequestOverUnixSocket(sock).starts_with("HTTP/1.1 ")) << p.err();

  // SIGTERM must lead to a graceful stop with exit status 0 and a log entry naming the signal.
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0) << p.err();
  EXPECT_NE(p.err().find("caught signal, shutting down\t{\"signal\": "), std::string::npos) << p.err();
}

// A listening Unix socket at `path`, as a service manager would create it.
int ListeningUnixSocket(const std::string& path) {
  // bind creates the socket file at path. The result is a listening socket with a backlog of 16,
  // or -1 if bind or listen fails.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(CliServerTest, ServesOnSocketHandedOverBySystemd) {
  struct Case {
    // names becomes LISTEN_FDNAMES. Only the name "web" matches the address "sd-listen-fd:web".
    // With "other", the binary must exit with status 1 before serving.
    std::string names;
    bool serves;
  } cases[] = {
      {"web", true},
      {"other", false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string sock = (dir.path() / "activated.sock").string();
    int fd = ListeningUnixSocket(sock);
    ASSERT_GE(fd, 0);
    // The socket becomes descriptor 3 in the child. The parent closes its own copy right after
    // spawning.
    Process p(dir.path(), {"-a", "sd-listen-fd:web"}, {"LISTEN_FDNAMES=" + c.names}, fd);
    ::close(fd);
    ASSERT_TRUE(p.started());
    if (!c.serves) {
      EXPECT_EQ(p.Wait(), 1) << c.names;
      EXPECT_NE(p.err().find("Error: unknown sd-listen-fd address 'web'\n"), std::string::npos) << p.err();
      continue;
    }
    ASSERT_TRUE(p.WaitForStderr("listening")) << p.err();
    EXPECT_TRUE(RequestOverUnixSocket(sock).starts_with("HTTP/1.1 ")) << p.err();
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), 0) << p.err();
  }
}

TEST(CliServerTest, RequestInProgressFinishesAfterTermination) {
  TempDir dir;
  std::string sock = (dir.path() / "q.sock").string();
  {
    std::ofstream cfg(dir.path() / "config.yaml");
    cfg << "address: unix:" << sock << "\npermissions: CRUD\ndirectory: " << dir.path().string() << "\n";
  }
  // With no flags, the binary reads config.yaml from its working directory. The CRUD permission
  // lets the PUT below create a file.
  Process p(dir.path(), {});
  ASSERT_TRUE(p.WaitForStderr("listening")) << p.err();

  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  sock.copy(addr.sun_path, sizeof addr.sun_path - 1);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Content-Length says 10 bytes but only "hello" is sent, so the server is left waiting for the
  // rest of the body.
  std::string head = "PUT /upload.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\nConnection: close\r\n\r\nhello";
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  // The request is in progress once the server has taken every byte sent so far.
  for (int unread = 1, tries = 0; unread > 0 && tries < 3000; ++tries) {
    ASSERT_EQ(::ioctl(fd, SIOCOUTQ, &unread), 0);
    if (unread > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  p.Signal(SIGTERM);
  ASSERT_TRUE(p.WaitForStderr("caught signal, shutting down")) << p.err();
  // The last five bytes arrive after shutdown has begun. A graceful stop must still finish this
  // request and answer 201.
  ASSERT_EQ(::send(fd, "world", 5, MSG_NOSIGNAL), 5);
  char buf[64] = {};
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  EXPECT_TRUE(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0).starts_with("HTTP/1.1 201")) << buf;
  EXPECT_EQ(p.Wait(), 0) << p.err();
  // The file must hold both halves, "helloworld", which shows the whole body was written.
  EXPECT_EQ(testing::ReadFile(dir.path() / "upload.txt"), "helloworld");
}

TEST(CliServerTest, InterruptAlsoStopsGracefully) {
  TempDir dir;
  Process p(dir.path(), {"-a", "127.0.0.1", "-p", "0"});
  ASSERT_TRUE(p.WaitForStderr("listening")) << p.err();
  EXPECT_NE(p.err().find("\"address\": \"127.0.0.1:"), std::string::npos) << p.err();
  p.Signal(SIGINT);
  EXPECT_EQ(p.Wait(), 0) << p.err();
  EXPECT_NE(p.err().find("caught signal, shutting down"), std::string::npos) << p.err();
}

TEST(CliServerTest, MissingCertificateFailsAfterListening) {
  TempDir dir;
  Process p(dir.path(), {"--tls", "-a", "127.0.0.1", "-p", "0", "--cert", "missing.pem"});
  // With --tls, the listener is opened before the certificate is read. That is why "listening"
  // must come before the error in stderr.
  ASSERT_EQ(p.Wait(), 1) << p.err();
  std::string err = p.err();
  auto listening = err.find("listening");
  auto failed = err.find("failed to start server\t{\"error\": ");
  ASSERT_NE(listening, std::string::npos) << err;
  ASSERT_NE(failed, std::string::npos) << err;
  EXPECT_LT(listening, failed);
  EXPECT_NE(err.find("\x1b[31mERROR\x1b[0m"), std::string::npos) << err;
  // The file name must appear after the failure entry starts, that is, inside its error field.
  EXPECT_NE(err.find("missing.pem", failed), std::string::npos) << err;
  EXPECT_NE(err.find("\nError: "), std::string::npos) << err;
}

TEST(CliServerTest, LogSettingsComeFromTheConfiguration) {
  TempDir dir;
  std::string log = (dir.path() / "quillon.log").string();
  {
    std::ofstream cfg(dir.path() / "config.yaml");
    cfg << "address: unix:" << (dir.path() / "q.sock").string() << "\nlog:\n  format: json\n  outputs:\n    - stderr\n"
        << "    - " << log << "\n";
  }
  Process p(dir.path(), {});
  // With format json, each entry is a JSON object, so the message appears as a "msg" value.
  ASSERT_TRUE(p.WaitForStderr("\"msg\":\"listening\"")) << p.err();
  p.Signal(SIGTERM);
  ASSERT_EQ(p.Wait(), 0) << p.err();
  std::string text = testing::ReadFile(log);
  // Both outputs receive the same entries in the same order, so the file must equal all of stderr.
  EXPECT_EQ(text, p.err()) << "every entry goes to both outputs";
  EXPECT_TRUE(text.starts_with("{\"level\":\"warn\",\"ts\":\"")) << text;
  EXPECT_NE(text.find("\"msg\":\"unprotected config: no users have been set"), std::string::npos) << text;
  EXPECT_NE(text.find("\"msg\":\"caught signal, shutting down\",\"signal\":"), std::string::npos) << text;
}

TEST(CliServerTest, UnopenableLogOutputFailsBeforeListening) {
  TempDir dir;
  std::string bad = (dir.path() / "missing" / "x.log").string();
  {
    std::ofstream cfg(dir.path() / "config.json");
    // The second output lies in a directory that does not exist, so opening that sink fails.
    cfg << "{\"Log\": {\"Outputs\": [\"stderr\", \"" << bad << "\"]}}";
  }
  Process p(dir.path(), {});
  ASSERT_EQ(p.Wait(), 1) << p.err();
  // The absence of "listening" shows that log sinks are opened before any listener.
  EXPECT_EQ(p.err().find("listening"), std::string::npos) << p.err();
  EXPECT_NE(p.err().find("Error: open sink \"" + bad + "\": "), std::string::npos) << p.err();
}

}  // namespace
}  // namespace quillon
