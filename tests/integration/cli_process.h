#pragma once

// Runs the quillon binary as a child process for command-line tests: output
// captured in files, a clean environment, its own working directory.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace quillon::testing {

// A scratch directory, removed with the object.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/quillon-cli-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class Process {
 public:
  // Starts the binary with `args` in `dir`; stdout and stderr go to files there.
  // Variables of the configuration ("QL_") and of socket activation are not passed on.
  // With `activated_fd`, the process gets that socket as descriptor 3 the way
  // systemd hands one over (LISTEN_FDS, LISTEN_PID; names in `extra_env`).
  Process(const std::filesystem::path& dir, const std::vector<std::string>& args,
          const std::vector<std::string>& extra_env = {}, int activated_fd = -1)
      : out_(dir / "stdout.txt"), err_(dir / "stderr.txt") {
    std::vector<std::string> argv_s;
    if (activated_fd >= 0) {
      // LISTEN_PID must name the server itself, known only once it runs.
      argv_s = {"/bin/sh", "-c", "LISTEN_PID=$$; export LISTEN_PID; exec \"$0\" \"$@\"", QUILLON_BINARY};
    } else {
      argv_s = {QUILLON_BINARY};
    }
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_s;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string v = *e;
      if (v.starts_with("QL_") || v.starts_with("LISTEN_")) continue;
      env_s.push_back(v);
    }
    env_s.insert(env_s.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp;
    for (auto& v : env_s) envp.push_back(v.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    if (activated_fd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, activated_fd, 3);
      env_s.push_back("LISTEN_FDS=1");
      envp.clear();
      for (auto& v : env_s) envp.push_back(v.data());
      envp.push_back(nullptr);
    }
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }

  ~Process() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return pid_ > 0; }
  std::string out() const { return ReadFile(out_); }
  std::string err() const { return ReadFile(err_); }

  // Waits until standard error contains `text`; false if the process ended
  // or a generous deadline passed first.
  bool WaitForStderr(const std::string& text, std::chrono::seconds deadline = std::chrono::seconds(60)) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
      if (err().find(text) != std::string::npos) return true;
      if (Exited()) return err().find(text) != std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  void Signal(int signo) { ::kill(pid_, signo); }

  // The exit status, or nullopt when the process did not end in time (or died by a signal).
  std::optional<int> Wait(std::chrono::seconds deadline = std::chrono::seconds(120)) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (!Exited() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!status_ || !WIFEXITED(*status_)) return std::nullopt;
    return WEXITSTATUS(*status_);
  }

 private:
  bool Exited() {
    if (status_) return true;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) status_ = st;
    return status_.has_value();
  }

  std::filesystem::path out_;
  std::filesystem::path err_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace quillon::testing
