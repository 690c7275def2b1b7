/*
 * Runs the server until it fails or SIGINT or SIGTERM arrives. The stop signals are read through a
 * signalfd. The serving thread stores its error under a mutex, then writes an eventfd, and the
 * main thread polls both descriptors. On a signal or a failed wait, the server is shut down and
 * the thread joined. If serving ends by itself, the stored error is returned.
 */
#include "cli/serve.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <thread>

#include "cli/listener.h"
#include "config/get_logger.h"
#include "config/parse.h"
#include "handler/handler.h"
#include "http/server.h"
#include "log/logger.h"

namespace quillon::cli {

namespace {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

std::string SignalName(int signo) {
  switch (signo) {
    case SIGINT: return "interrupt";
    case SIGTERM: return "terminated";
    default: return "signal " + std::to_string(signo);
  }
}

// Owns a descriptor.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    // A negative value means there is nothing to close, which is how a failed signalfd or eventfd
    // is held.
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// What ended the wait of the main thread: a stop signal or the serving task's result.
struct Outcome {
  // WaitForStop only fills `signal`. An Outcome with neither member set means the serving task
  // finished.
  std::optional<int> signal;
  std::optional<Error> serve_error;
};

// Waits until a stop signal arrives or the serving task signals `done_fd`.
Result<Outcome> WaitForStop(int signal_fd, int done_fd) {
  pollfd fds[2] = {{signal_fd, POLLIN, 0}, {done_fd, POLLIN, 0}};
  for (;;) {
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Error::FromErrno(errno, "poll"));
    }
    // The done descriptor is checked first, so a serving task that has ended wins over a signal
    // that arrived at the same time.
    if (fds[1].revents != 0) return Outcome{};
    if (fds[0].revents != 0) {
      signalfd_siginfo info{};
      ssize_t r = ::read(signal_fd, &info, sizeof info);
      // Only a full signalfd_siginfo counts. An interrupted or empty read goes back to polling.
      if (r == static_cast<ssize_t>(sizeof info)) return Outcome{static_cast<int>(info.ssi_signo), std::nullopt};
      if (r < 0 && errno != EINTR && errno != EAGAIN) return Fail(Error::FromErrno(errno, "read signal"));
    }
  }
}

}  // namespace

Status BlockStopSignals() {
  sigset_t set = StopSignals();
  if (int rc = ::pthread_sigmask(SIG_BLOCK, &set, nullptr); rc != 0) {
    return Fail(Error::FromErrno(rc, "block signals"));
  }
  // A client that leaves in the middle of a response must cost its request,
  // not the process: sendfile(2) has no flag to keep it from raising SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  return {};
}

Status RunServer(const std::string& config_path, const config::FlagSet& flags) {
  auto cfg = config::ParseConfig(config_path, flags);
  if (!cfg) return Fail(cfg.error());

  auto logger_result = config::GetLogger(*cfg);
  if (!logger_result) return Fail(logger_result.error());
  std::shared_ptr<log::Logger> logger = *logger_result;
  // From here on, the logger is synced before each early return.
  log::SetGlobal(logger);

  auto handler = handler::NewHandler(*cfg);
  if (!handler) return Fail(handler.error());

  auto listener = GetListener(*cfg);
  if (!listener) {
    (void)logger->Sync();
    return Fail(listener.error());
  }

  http::ServerOptions options;
  options.read_header_timeout = std::chrono::seconds(30);
  options.idle_timeout = std::chrono::seconds(300);
  options.tls = cfg->TLS;
  options.cert_file = cfg->Cert;
  options.key_file = cfg->Key;
  http::Server server(*handler, options);

  // The stop signals were blocked before any thread started; read them here.
  sigset_t signals = StopSignals();
  // The signals are already blocked, so they queue for this descriptor instead of taking their
  // default action.
  Fd signal_fd(::signalfd(-1, &signals, SFD_CLOEXEC));
  if (signal_fd.get() < 0) {
    (void)logger->Sync();
    return Fail(Error::FromErrno(errno, "signalfd"));
  }
  Fd done_fd(::eventfd(0, EFD_CLOEXEC));
  if (done_fd.get() < 0) {
    (void)logger->Sync();
    return Fail(Error::FromErrno(errno, "eventfd"));
  }

  std::mutex mu;
  std::optional<Error> serve_error;
  std::thread serving([&, l = std::move(*listener)]() mutable {
    logger->Info("listening", {log::String("address", l.local_address())});
    Status st = server.Serve(std::move(l));
    {
      std::lock_guard lock(mu);
      // A Serve that returns without error still counts as a failure. Only a shutdown after a stop
      // signal ends the run with success.
      serve_error = st ? Error("http: server closed") : st.error();
    }
    // The eventfd write wakes WaitForStop, and it happens after the error is stored.
    std::uint64_t one = 1;
    (void)!::write(done_fd.get(), &one, sizeof one);
  });

  auto outcome = WaitForStop(signal_fd.get(), done_fd.get());
  if (!outcome || outcome->signal) {
    if (outcome) logger->Info("caught signal, shutting down", {log::String("signal", SignalName(*outcome->signal))});
    // Requests in progress finish; Serve returns once they have.
    server.Shutdown();
    serving.join();
    (void)logger->Sync();
    if (!outcome) return Fail(outcome.error());
    return {};
  }

  // The serving task ended without a stop signal, so after the join the stored error is set.
  serving.join();
  Error err = [&] {
    std::lock_guard lock(mu);
    return *serve_error;
  }();
  logger->Error("failed to start server", {log::Err(err)});
  (void)logger->Sync();
  return Fail(err);
}

}  // namespace quillon::cli
