#pragma once

// Test doubles for the engine: an in-memory filesystem that records its calls,
// a request body that can break off, and a response writer that records.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "http/handler.h"
#include "webdav/filesystem.h"

namespace quillon::webdav::testing {

// Follows POSIX where the engine relies on it: names with an element longer
// than 255 bytes fail with ENAMETOOLONG; Rename replaces a file by a file and
// a collection by an empty collection and refuses anything else; RemoveAll of
// the root is refused.
class MemFS final : public EngineFileSystem {
 public:
  struct Node {
    bool dir = false;
    std::string data;
    std::uint32_t perm = 0644;
    Clock::time_point mtime = Clock::time_point(std::chrono::seconds(1'600'000'000));
  };

  MemFS() { nodes["/"] = Node{true, {}, 0755, {}}; }

  void AddFile(const std::string& name, std::string data, std::uint32_t perm = 0644);
  void AddDir(const std::string& name);
  // `name` behaves as `target` for every call; ResolveForReplace reveals it.
  void AddLink(const std::string& name, const std::string& target) { links[name] = target; }

  Status Mkdir(Context& ctx, std::string_view name, std::uint32_t perm) override;
  Result<EngineFilePtr> OpenFile(Context& ctx, std::string_view name, int flags, std::uint32_t perm) override;
  Status RemoveAll(Context& ctx, std::string_view name) override;
  Status Rename(Context& ctx, std::string_view old_name, std::string_view new_name) override;
  Result<FileStatPtr> Stat(Context& ctx, std::string_view name) override;
  Result<std::string> ResolveForReplace(Context& ctx, std::string_view name) override;

  std::string Resolve(std::string_view name) const;
  FileStatPtr StatOf(const std::string& clean) const;

  // Bytes that writes may still add; negative: no limit. Writes and Mkdir
  // beyond it fail with ENOSPC.
  std::int64_t space = -1;

  std::map<std::string, Node> nodes;  // clean names
  std::map<std::string, std::string> links;
  std::vector<std::string> calls;  // "Stat /a", "OpenFile /a", "Readdir /a", "Close /a", "FileStat /a"
};

class StringBody final : public http::RequestBody {
 public:
  // With `break_after`, the body fails with `failure` (by default the client
  // went away) once that many bytes were read.
  explicit StringBody(std::string data, std::optional<std::size_t> break_after = std::nullopt,
                      ErrorKind failure = ErrorKind::kCancelled)
      : data_(std::move(data)), break_after_(break_after), failure_(failure) {}
  Result<std::size_t> Read(std::span<char> buf) override;

 private:
  std::string data_;
  std::size_t pos_ = 0;
  std::optional<std::size_t> break_after_;
  ErrorKind failure_;
};

class RecordingWriter final : public http::ResponseWriter {
 public:
  http::Headers& header() override { return headers_; }
  void WriteHeader(int status) override {
    if (status_ == 0) status_ = status;
  }
  Result<std::size_t> Write(std::span<const char> data) override {
    if (status_ == 0) status_ = 200;
    body.append(data.data(), data.size());
    ++writes;
    return data.size();
  }
  Status Flush() override { return {}; }
  bool HeaderWritten() const override { return status_ != 0; }
  int status() const override { return status_; }

  http::Headers headers_;
  std::string body;
  int writes = 0;

 private:
  int status_ = 0;
};

}  // namespace quillon::webdav::testing
