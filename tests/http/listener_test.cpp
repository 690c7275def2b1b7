/*
 * Checks the listener factories: TCP listeners report the port actually bound and ":0" listens on
 * the IPv6 wildcard, failures carry exact messages in a platform-like "listen <net> <addr>: <op>:
 * <reason>" form, a Unix socket serves requests and its file is gone once the listener is
 * destroyed, and a systemd name that was never passed is refused.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "http/listener.h"
#include "test_support.h"

namespace quillon::http {
namespace {

TEST(Listener, TcpAddresses) {
  auto v4 = ListenTcp("127.0.0.1:0");
  ASSERT_TRUE(v4) << v4.error().message();
  EXPECT_TRUE(v4->local_address().starts_with("127.0.0.1:"));
  // Port 0 in the request is replaced by the real port in local_address.
  EXPECT_NE(v4->local_address(), "127.0.0.1:0");

  auto v6 = ListenTcp("[::1]:0");
  // IPv6 loopback may be unavailable, so it is checked only when listening succeeds.
  if (v6) {
    EXPECT_TRUE(v6->local_address().starts_with("[::1]:")) << v6->local_address();
  }
  auto any = ListenTcp(":0");
  ASSERT_TRUE(any) << any.error().message();
  EXPECT_TRUE(any->local_address().starts_with("[::]:")) << any->local_address();
}

TEST(Listener, TcpErrorsReadLikeThePlatform) {
  auto taken = ListenTcp("127.0.0.1:0");
  ASSERT_TRUE(taken);
  // Binding the same address and port a second time must fail.
  auto again = ListenTcp(taken->local_address());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "listen tcp " + taken->local_address() + ": bind: address already in use");

  struct Case {
    std::string address;
    std::string message;
  };
  const Case cases[] = {
      {"127.0.0.1", "listen tcp: address 127.0.0.1: missing port in address"},
      {"::1:80", "listen tcp: address ::1:80: too many colons in address"},
      {"127.0.0.1:http", "listen tcp: address 127.0.0.1:http: invalid port"},
      {"127.0.0.1:70000", "listen tcp: address 127.0.0.1:70000: invalid port"},
      {"192.0.2.1:0", "listen tcp 192.0.2.1:0: bind: cannot assign requested address"},
  };
  for (const Case& tc : cases) {
    auto l = ListenTcp(tc.address);
    ASSERT_FALSE(l) << tc.address;
    EXPECT_EQ(l.error().message(), tc.message);
  }
}

TEST(Listener, UnixSocketServesAndIsRemovedOnClose) {
  // The pid keeps concurrent runs apart, and a leftover file is removed because bind fails on an
  // existing path.
  const std::string path = ::testing::TempDir() + "quillon-listener-" + std::to_string(::getpid()) + ".sock";
  std::filesystem::remove(path);
  {
    auto l = ListenUnix(path);
    ASSERT_TRUE(l) << l.error().message();
    EXPECT_EQ(l->local_address(), path);
    // A second listener on the same path is refused.
    auto dup = ListenUnix(path);
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().message(), "listen unix " + path + ": bind: address already in use");

    testing::TestServer server(
        [](ResponseWriter& w, Request& r) { (void)w.WriteString(r.remote_address); }, {}, std::move(*l));
    auto r = testing::Get(path, "/");
    ASSERT_TRUE(r);
    // A Unix-socket client's remote address is reported as "@".
    EXPECT_EQ(r->body, "@");
  }
  // Server and listener were destroyed at the end of the block, which must remove the socket file.
  EXPECT_FALSE(std::filesystem::exists(path));

  auto bad = ListenUnix("/nonexistent-dir/q.sock");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "listen unix /nonexistent-dir/q.sock: bind: no such file or directory");
}

TEST(Listener, SystemdNameNotPassed) {
  auto l = ListenSystemd("web");
  ASSERT_FALSE(l);
  // This process was started without any passed sockets, so any name is unknown.
  EXPECT_EQ(l.error().message(), "unknown sd-listen-fd address 'web'");
}

}  // namespace
}  // namespace quillon::http
