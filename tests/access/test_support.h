/*
 * Builds users, rules and flag sets from short flag strings, stat entries, and two test
 * filesystems. pagedDir hands out a fixed directory listing in batches and can fail at a chosen
 * entry. faultyFS forwards to another filesystem, counts each call under "Op /clean/name" and
 * fails the keys listed in `failures`. Files it opens are wrapped so that Readdir, Stat
 * ("FileStat") and Close of an open file are counted under the name it was opened with. Tests
 * clear `counts` and `failures` between cases.
 */
#pragma once

// Users with rules, and filesystems that fail or page on demand, for the
// permission filter, the subtree walks and the PROPFIND cache.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "auth/permissions.h"
#include "config/config.h"
#include "webdav/filesystem.h"
#include "webdav/path.h"

namespace quillon::access::testing {

// A parse failure is reported as a test failure, and the default Permissions is still returned.
inline auth::Permissions Flags(std::string_view text) {
  auth::Permissions p;
  EXPECT_TRUE(p.UnmarshalText(text).has_value()) << text;
  return p;
}

inline auth::RulePtr PathRule(std::string path, std::string_view flags) {
  auth::Rule r;
  r.Path = std::move(path);
  r.Permissions = Flags(flags);
  EXPECT_TRUE(r.Validate().has_value());
  return std::make_shared<const auth::Rule>(std::move(r));
}

// The pattern must compile, since the result of CompileRegex is dereferenced.
inline auth::RulePtr RegexRule(const std::string& re, std::string_view flags) {
  auth::Rule r;
  r.Regex = *auth::CompileRegex(re);
  r.Permissions = Flags(flags);
  EXPECT_TRUE(r.Validate().has_value());
  return std::make_shared<const auth::Rule>(std::move(r));
}

inline config::UserPermissions User(std::string_view flags, std::vector<auth::RulePtr> rules = {},
                                    bool caseInsensitive = false) {
  config::UserPermissions u;
  u.Permissions = Flags(flags);
  u.Rules = std::move(rules);
  u.caseInsensitive = caseInsensitive;
  return u;
}

// is_dir follows the kModeDir bit, so the default 0644 gives a plain file.
inline webdav::FileStatPtr Entry(std::string name, std::uint32_t mode = 0644) {
  auto st = std::make_shared<webdav::FileStat>();
  st->name = std::move(name);
  st->mode = mode;
  st->is_dir = (mode & webdav::kModeDir) != 0;
  return st;
}

inline std::vector<std::string> Names(const std::vector<webdav::FileStatPtr>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e->name);
  return out;
}

// A directory whose Readdir hands out a fixed list in the batches asked for,
// then end-of-data; `failAt` makes the call that would return that entry fail
// instead.
class pagedDir final : public webdav::EngineFile {
 public:
  // The default failAt of SIZE_MAX is never inside a batch, so no call fails.
  explicit pagedDir(std::vector<webdav::FileStatPtr> entries, std::size_t failAt = SIZE_MAX)
      : entries_(std::move(entries)), failAt_(failAt) {}

  Status Close() override { return {}; }
  Result<std::size_t> Read(std::span<char>) override { return Fail(ErrorKind::kInvalidArgument); }
  Result<std::int64_t> Seek(std::int64_t, webdav::Whence) override { return 0; }
  Result<std::size_t> Write(std::span<const char>) override { return Fail(ErrorKind::kInvalidArgument); }
  Result<webdav::FileStatPtr> Stat() override { return Entry("dir", webdav::kModeDir | 0755); }
  // With five entries and count 2, calls return 0-1, then 2-3, then 4, then kEndOfData. With
  // failAt 3, the second call fails and keeps pos_ at 2, so retrying fails again. A count of 0 or
  // less returns everything left.
  Result<std::vector<webdav::FileStatPtr>> Readdir(int count) override {
    ++calls;
    const std::size_t end = count <= 0 ? entries_.size() : std::min(entries_.size(), pos_ + count);
    if (failAt_ >= pos_ && failAt_ < end) return Fail(Error("readdirent: input/output error"));
    // Only batched calls report end-of-data; an unbatched call at the end returns an empty list.
    if (count > 0 && pos_ == entries_.size()) return Fail(ErrorKind::kEndOfData);
    std::vector<webdav::FileStatPtr> out(entries_.begin() + static_cast<std::ptrdiff_t>(pos_),
                                         entries_.begin() + static_cast<std::ptrdiff_t>(end));
    pos_ = end;
    return out;
  }

  // Counts every Readdir, failed ones included.
  int calls = 0;

 private:
  std::vector<webdav::FileStatPtr> entries_;
  std::size_t pos_ = 0;
  std::size_t failAt_;
};

// Forwards to another filesystem, counting calls by "Op /clean/name", and
// failing the operations named in `failures` with the given error.
class faultyFS final : public webdav::EngineFileSystem {
 public:
  explicit faultyFS(std::shared_ptr<webdav::EngineFileSystem> inner) : inner_(std::move(inner)) {}

  // Op is a method name (Stat, OpenFile, Mkdir, ...), or Readdir, Close or
  // FileStat of an open file.
  std::map<std::string, Error> failures;
  // Call counts keyed like `failures`; a call is counted even when it is made to fail.
  std::map<std::string, int> counts;

  // Cleans `name` the same way note does, so the caller may pass it unclean.
  int count(const std::string& op, std::string_view name) const {
    auto it = counts.find(op + " " + webdav::CleanName(name));
    return it == counts.end() ? 0 : it->second;
  }
  // The trailing space keeps total("Stat") from counting keys such as "StatX /a"; "FileStat /a"
  // does not start with "Stat " either.
  int total(const std::string& op) const {
    int n = 0;
    for (const auto& [k, v] : counts) {
      if (k.starts_with(op + " ")) n += v;
    }
    return n;
  }

  Status Mkdir(webdav::Context& ctx, std::string_view name, std::uint32_t perm) override {
    if (auto e = note("Mkdir", name)) return Fail(*e);
    return inner_->Mkdir(ctx, name, perm);
  }
  Result<webdav::EngineFilePtr> OpenFile(webdav::Context& ctx, std::string_view name, int flags,
                                         std::uint32_t perm) override {
    // A failing OpenFile never reaches the inner filesystem.
    if (auto e = note("OpenFile", name)) return Fail(*e);
    auto f = inner_->OpenFile(ctx, name, flags, perm);
    if (!f) return f;
    // Wrapped with the clean name, so calls on the open file share keys with the path calls.
    return std::make_unique<file>(*this, std::move(*f), webdav::CleanName(name));
  }
  Status RemoveAll(webdav::Context& ctx, std::string_view name) override {
    if (auto e = note("RemoveAll", name)) return Fail(*e);
    return inner_->RemoveAll(ctx, name);
  }
  // Keyed by the source name only, as is Replace.
  Status Rename(webdav::Context& ctx, std::string_view a, std::string_view b) override {
    if (auto e = note("Rename", a)) return Fail(*e);
    return inner_->Rename(ctx, a, b);
  }
  Result<webdav::FileStatPtr> Stat(webdav::Context& ctx, std::string_view name) override {
    if (auto e = note("Stat", name)) return Fail(*e);
    return inner_->Stat(ctx, name);
  }
  Result<std::string> ResolveForReplace(webdav::Context& ctx, std::string_view name) override {
    if (auto e = note("ResolveForReplace", name)) return Fail(*e);
    return inner_->ResolveForReplace(ctx, name);
  }
  Result<webdav::PendingFilePtr> CreatePending(webdav::Context& ctx, std::string_view name,
                                               std::uint32_t perm) override {
    if (auto e = note("CreatePending", name)) return Fail(*e);
    return inner_->CreatePending(ctx, name, perm);
  }
  Status Replace(webdav::Context& ctx, std::string_view from, std::string_view to) override {
    if (auto e = note("Replace", from)) return Fail(*e);
    return inner_->Replace(ctx, from, to);
  }

 private:
  // Counts the key before looking for a failure.
  std::optional<Error> note(const std::string& op, std::string_view name) {
    const std::string key = op + " " + webdav::CleanName(name);
    ++counts[key];
    auto it = failures.find(key);
    if (it == failures.end()) return std::nullopt;
    return it->second;
  }

  class file final : public webdav::EngineFile {
   public:
    file(faultyFS& fs, webdav::EngineFilePtr inner, std::string name)
        : fs_(fs), inner_(std::move(inner)), name_(std::move(name)) {}
    // The inner file is closed first either way; an injected failure then replaces the inner
    // result.
    Status Close() override {
      auto ok = inner_->Close();
      if (auto e = fs_.note("Close", name_)) return Fail(*e);
      return ok;
    }
    // Reads, seeks and writes pass through uncounted.
    Result<std::size_t> Read(std::span<char> buf) override { return inner_->Read(buf); }
    Result<std::int64_t> Seek(std::int64_t o, webdav::Whence w) override { return inner_->Seek(o, w); }
    Result<std::size_t> Write(std::span<const char> buf) override { return inner_->Write(buf); }
    Result<std::vector<webdav::FileStatPtr>> Readdir(int count) override {
      if (auto e = fs_.note("Readdir", name_)) return Fail(*e);
      return inner_->Readdir(count);
    }
    Result<webdav::FileStatPtr> Stat() override {
      if (auto e = fs_.note("FileStat", name_)) return Fail(*e);
      return inner_->Stat();
    }
    int NativeHandle() const override { return inner_->NativeHandle(); }

   private:
    // A reference: the open file must not outlive the faultyFS that made it.
    faultyFS& fs_;
    webdav::EngineFilePtr inner_;
    std::string name_;
  };

  std::shared_ptr<webdav::EngineFileSystem> inner_;
};

}  // namespace quillon::access::testing
