// What rules cost inside the server, without the network: PROPFIND Depth 1
// through a user's filesystem stack (stat cache, permission filter, local
// directory) with and without rules, and the subtree walk a DELETE of a big
// tree runs first.
//
//   access_bench propfind DIR N [rules|norules]  # DIR gets N files if it has none
//   access_bench walk DIR                # walks DIR as a user with rules
//
// Prints "key value" lines; CPU times are this process's (user + system).

#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "access/permissions_fs.h"
#include "access/propfind_fs.h"
#include "auth/permissions.h"
#include "config/config.h"
#include "storage/dir.h"
#include "webdav/engine.h"
#include "webdav/mem_lock_system.h"

namespace {

using namespace quillon;

// Process CPU time in seconds, summed over all threads, user plus system. The difference of two
// readings is the CPU one step cost, including any work done on other threads in the meantime.
double cpuSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A monotonic clock, unaffected by changes to the system time, so the difference of two readings
// is elapsed wall time.
double wallSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The process's peak resident set from the VmHWM line of /proc/self/status, in the kB unit that
// line uses. strtol skips the blanks after the six characters of "VmHWM:". Answers -1 if the file
// cannot be read or has no such line.
long peakRssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// Builds one immutable shared rule: a path rule, or a regular-expression rule when `regex` is not
// empty, carrying the given flags. The results of UnmarshalText and Validate are discarded.
auth::RulePtr rule(std::string path, std::string regex, std::string_view flags) {
  auth::Rule r;
  r.Path = std::move(path);
  if (!regex.empty()) r.Regex = *auth::CompileRegex(regex);
  (void)r.Permissions.UnmarshalText(flags);
  (void)r.Validate();
  return std::make_shared<const auth::Rule>(std::move(r));
}

// Ten path rules and ten regular-expression rules of the kinds people write:
// private folders, file types, backup and temporary files. None hides a file
// of the benchmark's fixtures, so both users see the same listing.
config::UserPermissions user(bool withRules) {
  // The user's own flags grant everything. Without rules these flags alone decide, so the norules
  // run measures the filter without any rule matching.
  config::UserPermissions u;
  (void)u.Permissions.UnmarshalText("CRUD");
  if (!withRules) return u;
  for (const char* p : {"/private/", "/secret/", "/archive/", "/home/", "/tmp/", "/.git/", "/backup/", "/keys/",
                        "/bench/readonly/", "/shared/"}) {
    // Ten path rules. The one ending in "readonly/" grants read only; every other one grants
    // nothing.
    u.Rules.push_back(rule(p, "", std::string_view(p).ends_with("readonly/") ? "R" : "none"));
  }
  for (const char* re : {R"(\.secret$)", R"(\.key$)", R"(\.pem$)", R"(~$)", R"(\.bak$)", R"(\.swp$)", R"(/\.DS_Store$)",
                         R"(/Thumbs\.db$)", R"(^/[^/]+/\.env)", R"(\.(kdbx|gpg)$)"}) {
    u.Rules.push_back(rule("", re, "none"));
  }
  return u;
}

struct sink final : http::ResponseWriter {
  http::Headers h;
  int st = 0;
  std::size_t bytes = 0;
  http::Headers& header() override { return h; }
  void WriteHeader(int s) override {
    if (st == 0) st = s;
  }
  Result<std::size_t> Write(std::span<const char> d) override {
    if (st == 0) st = 200;
    bytes += d.size();
    return d.size();
  }
  Status Flush() override { return {}; }
  bool HeaderWritten() const override { return st != 0; }
  int status() const override { return st; }
};

struct emptyBody final : http::RequestBody {
  Result<std::size_t> Read(std::span<char>) override { return 0; }
};

// Fills DIR/bench/pf only while it is empty, so a second run reuses the existing files whatever N
// it is given. Four passes alternate between norules and rules, so each setting is measured twice.
// An `only` of "rules" or "norules" skips the passes of the other setting.
int propfind(const std::string& dir, int files, const std::string& only) {
  std::filesystem::create_directories(dir + "/bench/pf");
  const std::string pf = dir + "/bench/pf";
  if (std::filesystem::is_empty(pf)) {
    for (int i = 0; i < files; ++i) std::ofstream(pf + "/file-" + std::to_string(i) + ".txt") << "x";
  }
  auto storage = std::make_shared<storage::Dir>(dir);
  for (const bool withRules : {false, true, false, true}) {
    if (only == (withRules ? "norules" : "rules")) continue;
    auto perms = std::make_shared<access::permissionsFS>(storage, user(withRules));
    constexpr int kWarm = 3;
    // Aims at about 200000 listed entries per pass, with at least 10 requests. For example, N =
    // 1000 gives 200 requests and N = 100000 gives 10.
    const int reps = std::max(10, 200000 / files);
    double cpu = 0;
    std::size_t bytes = 0;
    for (int i = 0; i < kWarm + reps; ++i) {
      // A new engine, and with it a new propfindFS with an empty stat cache, for each request. The
      // cache therefore never carries over between repetitions.
      webdav::Engine engine(
          webdav::EngineConfig{"", std::make_shared<access::propfindFS>(perms), webdav::NewMemLockSystem(), nullptr});
      emptyBody body;
      http::Request r;
      r.method = "PROPFIND";
      r.target = "/bench/pf/";
      r.host = "localhost";
      r.headers.Add("Depth", "1");
      r.content_length = 0;
      r.body = &body;
      r.context = std::make_shared<http::RequestContext>();
      sink w;
      // Only ServeHTTP is timed. The first kWarm requests run but are not counted.
      const double t0 = cpuSeconds();
      engine.ServeHTTP(w, r);
      if (i >= kWarm) cpu += cpuSeconds() - t0;
      // Anything but 207 Multi-Status ends the benchmark with exit code 1.
      if (w.st != 207) {
        std::fprintf(stderr, "status %d\n", w.st);
        return 1;
      }
      // The size of the last response. Equal sizes under both settings confirm that the rules hid
      // nothing.
      bytes = w.bytes;
    }
    std::printf("propfind_%d_%s_cpu_us_per_req %.0f\n", files, withRules ? "rules" : "norules", cpu / reps * 1e6);
    std::printf("propfind_%d_bytes %zu\n", files, bytes);
  }
  return 0;
}

// Asks, as the user with rules, whether everything under "/" of DIR may be deleted: the subtree
// check a DELETE runs first. The empty destination means no create test is made. Peak RSS is read
// both before and after the walk, so the walk's own memory growth shows.
int walk(const std::string& dir) {
  auto storage = std::make_shared<storage::Dir>(dir);
  access::permissionsFS fs(storage, user(true));
  webdav::Context ctx;
  const long before = peakRssKb();
  const double w0 = wallSeconds(), c0 = cpuSeconds();
  auto answer = fs.allowedThroughout(ctx, "/", "", [](const auth::Permissions& p) { return p.Delete; });
  const double w1 = wallSeconds(), c1 = cpuSeconds();
  if (!answer) {
    std::fprintf(stderr, "walk: %s\n", answer.error().message().c_str());
    return 1;
  }
  std::printf("walk_allowed %d\nwalk_wall_ms %.1f\nwalk_cpu_ms %.1f\nwalk_rss_hwm_before_kb %ld\nwalk_rss_hwm_kb %ld\n",
              *answer ? 1 : 0, (w1 - w0) * 1e3, (c1 - c0) * 1e3, before, peakRssKb());
  return 0;
}

}  // namespace

// Exits with 2 on any other argument shape. atoi turns a non-numeric N into 0.
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if ((args.size() == 3 || args.size() == 4) && args[0] == "propfind") {
    return propfind(args[1], std::atoi(args[2].c_str()), args.size() == 4 ? args[3] : "");
  }
  if (args.size() == 2 && args[0] == "walk") return walk(args[1]);
  std::fprintf(stderr, "usage: access_bench propfind DIR N | walk DIR\n");
  return 2;
}
