/*
 * Serves a fixed set of test paths, each exercising one behaviour of the response writer or
 * request body, and records per full request target (path plus query) that a handler started and
 * how it ended. ServeHTTP adds the target to started_ before dispatching and stores an Outcome in
 * outcomes_ afterwards, both under mu_ and each followed by a cv_ wake-up, which is what
 * WaitOutcome, Started and HasOutcome observe. Release sets released_, which /wait requests poll.
 * Outcomes are keyed by target, so a later request with the same target overwrites the earlier
 * one.
 */
#pragma once

// The handler behind the HTTP/2 tests. Routes by path; what a handler saw
// (bytes moved, the error that stopped it) is recorded per request target so
// tests can check the server side too.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "http/handler.h"

namespace quillon::http::testing {

// The byte at offset i cycles through 'a'..'z', so any offset can be checked on its own: i = 27
// gives 'b'.
inline char PatternByte(std::uint64_t i) { return static_cast<char>('a' + i % 26); }

// The first n pattern bytes from offset 0, the same sequence /bytes streams.
inline std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = PatternByte(i);
  return s;
}

class Http2TestHandler : public Handler {
 public:
  // finished is set only when ServeHTTP reaches its end; bytes counts body bytes read (/upload),
  // read and written back (/echo) or written (/bytes); error is the kind of the first failing Read
  // or Write, or kCancelled for /wait.
  struct Outcome {
    bool finished = false;
    std::uint64_t bytes = 0;
    std::optional<ErrorKind> error;
  };

  void ServeHTTP(ResponseWriter& w, Request& r) override {
    // Without '?', find returns npos and substr keeps the whole target: "/bytes?100" gives path
    // "/bytes" and query "100", "/hello" gives an empty query.
    const std::string path = r.target.substr(0, r.target.find('?'));
    const std::string query = r.target.find('?') == std::string::npos ? "" : r.target.substr(r.target.find('?') + 1);
    {
      std::lock_guard lock(mu_);
      // Recorded before any work so a test can wait until a handler such as /wait is actually
      // running.
      started_.insert(r.target);
      cv_.notify_all();
    }
    Outcome out;
    if (path == "/hello") {
      w.header().Set("Content-Type", "text/plain");
      (void)w.WriteString("hello\n");
    } else if (path == "/info") {
      std::string info = "method=" + r.method + "\ntarget=" + r.target + "\nhost=" + r.host +
                         "\nproto=" + std::to_string(r.protocol_major) + "." + std::to_string(r.protocol_minor) +
                         "\ntls=" + (r.tls ? "1" : "0") + "\nremote=" + r.remote_address + "\nlength=" +
                         (r.content_length ? std::to_string(*r.content_length) : "unknown") +
                         "\ncookie=" + std::string(r.headers.Get("Cookie")) + "\nx-test=" +
                         std::string(r.headers.Get("X-Test")) + "\n";
      (void)w.WriteString(info);
    } else if (path == "/echo") {
      std::vector<char> buf(16 * 1024);
      for (;;) {
        auto n = r.body->Read(buf);
        if (!n) {
          out.error = n.error().kind();
          break;
        }
        // A zero-byte read marks the end of the body.
        if (*n == 0) break;
        auto written = w.Write(std::span<const char>(buf.data(), *n));
        if (!written) {
          out.error = written.error().kind();
          break;
        }
        // Counted only after the write back succeeded, so a failed write leaves its chunk out.
        out.bytes += *n;
      }
    } else if (path == "/bytes") {
      // The query must be a decimal byte count; stoull throws on anything else.
      const std::uint64_t total = std::stoull(query);
      std::string chunk;
      while (out.bytes < total && !out.error) {
        chunk.clear();
        // Chunks of up to 64 KiB continue the pattern at the current offset: total 100000 gives
        // chunks of 65536 and 34464 bytes.
        for (std::size_t i = 0; i < 64 * 1024 && out.bytes + i < total; ++i) chunk.push_back(PatternByte(out.bytes + i));
        auto written = w.WriteString(chunk);
        if (!written) out.error = written.error().kind();
        else out.bytes += chunk.size();
      }
    } else if (path == "/upload") {
      std::vector<char> buf(16 * 1024);
      for (;;) {
        auto n = r.body->Read(buf);
        if (!n) {
          out.error = n.error().kind();
          break;
        }
        if (*n == 0) break;
        out.bytes += *n;
      }
      // The reply is written only after the whole body was read without error.
      if (!out.error) (void)w.WriteString("got " + std::to_string(out.bytes) + "\n");
    } else if (path == "/wait") {
      std::unique_lock lock(mu_);
      while (!released_ && !r.context->Cancelled()) cv_.wait_for(lock, std::chrono::milliseconds(10));
      // Cancellation is reported even if Release also happened; "released" is written either way.
      if (r.context->Cancelled()) out.error = ErrorKind::kCancelled;
      lock.unlock();
      (void)w.WriteString("released\n");
    } else if (path == "/no-content") {
      w.WriteHeader(204);
    } else if (path == "/flushed") {
      (void)w.WriteString("first\n");
      (void)w.Flush();
      (void)w.WriteString("second\n");
    } else if (path == "/declared") {
      // "/declared?N&M": announce N bytes, write M.
      const auto amp = query.find('&');
      // Content-Length is set to N as given and M pattern bytes are written, so a test can make
      // the two disagree, e.g. "/declared?10&5".
      w.header().Set("Content-Length", query.substr(0, amp));
      auto written = w.WriteString(Pattern(std::stoull(query.substr(amp + 1))));
      if (!written) out.error = written.error().kind();
    } else if (path == "/late-header") {
      w.WriteHeader(202);
      // Set after the status was written, so tests can check what becomes of a header added too
      // late.
      w.header().Set("X-Late", "1");
      (void)w.WriteString("x");
    } else if (path == "/throw") {
      // The exception skips the recording below, so this target never gets an outcome and
      // HasOutcome stays false.
      throw std::runtime_error("handler bug");
    } else {
      w.WriteHeader(404);
    }
    out.finished = true;
    std::lock_guard lock(mu_);
    // Replaces any earlier outcome for the same target.
    outcomes_[r.target] = out;
    cv_.notify_all();
  }

  // What the handler of `target` reported once it returned.
  std::optional<Outcome> WaitOutcome(const std::string& target,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mu_);
    // Returns a copy, or nullopt if no outcome arrives before the timeout.
    if (!cv_.wait_for(lock, timeout, [&] { return outcomes_.contains(target); })) return std::nullopt;
    return outcomes_[target];
  }
  bool Started(const std::string& target) {
    std::lock_guard lock(mu_);
    return started_.contains(target);
  }
  bool HasOutcome(const std::string& target) {
    std::lock_guard lock(mu_);
    return outcomes_.contains(target);
  }
  // Lets every /wait request answer.
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Outcome> outcomes_;
  std::set<std::string> started_;
  // Never cleared, so once set every later /wait request answers at once.
  bool released_ = false;
};

}  // namespace quillon::http::testing
