// A minimal server for load tests of the HTTP layer: every request gets a
// 4 KiB body. Stops gracefully on SIGINT or SIGTERM.
//
//   bench_http_server ADDRESS [--tls CERT KEY] [--io-threads N]

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "http/listener.h"
#include "http/server.h"

namespace {

// The body is built once, and the single handler instance serves every request with it, whatever
// the method or target. The Write result is ignored.
class FourKiB : public quillon::http::Handler {
 public:
  void ServeHTTP(quillon::http::ResponseWriter& w, quillon::http::Request&) override {
    w.header().Set("Content-Type", "text/plain");
    (void)w.Write(body_);
  }

 private:
  std::string body_ = std::string(4096, 'q');
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s ADDRESS [--tls CERT KEY] [--io-threads N]\n", argv[0]);
    return 2;
  }
  quillon::http::ServerOptions options;
  // Options after ADDRESS, in any order. A flag without enough values after it is skipped, and
  // stoul throws on a non-numeric thread count.
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--tls") == 0 && i + 2 < argc) {
      options.tls = true;
      options.cert_file = argv[++i];
      options.key_file = argv[++i];
    } else if (std::strcmp(argv[i], "--io-threads") == 0 && i + 1 < argc) {
      options.io_threads = static_cast<unsigned>(std::stoul(argv[++i]));
    }
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Blocked before any thread starts, so threads created later inherit the mask. The signals then
  // wait for the stopper's sigwait instead of ending the process.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  const std::string address = argv[1];
  // After the five characters of "unix:" comes a Unix socket path; any other address is TCP.
  auto listener = address.starts_with("unix:") ? quillon::http::ListenUnix(address.substr(5))
                                               : quillon::http::ListenTcp(address);
  if (!listener) {
    std::fprintf(stderr, "%s\n", listener.error().message().c_str());
    return 1;
  }
  std::printf("listening %s\n", listener->local_address().c_str());
  std::fflush(stdout);
  quillon::http::Server server(std::make_shared<FourKiB>(), options);
  // The stopper blocks until SIGINT or SIGTERM arrives, then asks the server to shut down, which
  // makes Serve return.
  std::thread stopper([&] {
    int sig = 0;
    sigwait(&set, &sig);
    server.Shutdown();
  });
  auto served = server.Serve(std::move(*listener));
  if (!served) {
    std::fprintf(stderr, "%s\n", served.error().message().c_str());
    ::kill(::getpid(), SIGTERM);
  }
  stopper.join();
  return served ? 0 : 1;
}
