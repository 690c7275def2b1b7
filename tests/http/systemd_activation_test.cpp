// Socket activation: systemd-socket-activate hands this test binary, started
// again as a child, a listening socket named "web".

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "http/listener.h"
#include "test_support.h"

// Handed to posix_spawn so the child inherits this process's environment.
extern char** environ;

namespace quillon::http {
namespace {

// Set only in the child through --setenv, it decides which of the two tests below runs.
constexpr const char* kChildMarker = "QUILLON_SD_CHILD";

// Runs only as the activated child: serves one request on the passed socket.
TEST(SystemdActivationChild, ServesOneRequest) {
  if (std::getenv(kChildMarker) == nullptr) GTEST_SKIP() << "runs as the child of SystemdActivation";
  auto wrong = ListenSystemd("other");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "unknown sd-listen-fd address 'other'");
  auto l = ListenSystemd("web");
  ASSERT_TRUE(l) << l.error().message();
  std::promise<void> served;
  testing::TestServer server(
      [&](ResponseWriter& w, Request&) {
        (void)w.WriteString("activated");
        served.set_value();
      },
      {}, std::move(*l));
  // Blocks until one request has been answered; Stop must then succeed so the child exits 0.
  served.get_future().wait();
  EXPECT_TRUE(server.Stop());
}

TEST(SystemdActivation, ServesOnThePassedSocket) {
  if (std::getenv(kChildMarker) != nullptr) GTEST_SKIP();
  if (!std::filesystem::exists("/usr/bin/systemd-socket-activate")) GTEST_SKIP() << "systemd-socket-activate missing";
  const std::string path = ::testing::TempDir() + "quillon-sd-" + std::to_string(::getpid()) + ".sock";
  std::filesystem::remove(path);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  // systemd-socket-activate listens on path, passes that socket under the name "web", sets the
  // marker and runs this binary filtered to the child test.
  std::vector<std::string> args = {"systemd-socket-activate",
                                   "--listen=" + path,
                                   "--fdname=web",
                                   std::string("--setenv=") + kChildMarker + "=1",
                                   self,
                                   "--gtest_filter=SystemdActivationChild.*"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's gtest output goes to /dev/null instead of mixing into this run's.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, "/usr/bin/systemd-socket-activate", &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);

  // Waits up to 5 s (500 × 10 ms) for the socket file to appear.
  for (int i = 0; i < 500 && !std::filesystem::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto r = testing::Get(path, "/");
  int status = -1;
  // Without a request the child would wait forever, so it is killed; waitpid reaps it either way.
  if (!r) ::kill(pid, SIGTERM);
  ::waitpid(pid, &status, 0);
  std::filesystem::remove(path);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "activated");
  // Exit status 0 means the child's gtest run passed.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace quillon::http
