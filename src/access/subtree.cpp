#include "access/subtree.h"

#include <fcntl.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "access/member_path.h"

namespace quillon::access {
namespace {

// Entries read per directory call: enough to amortise the call, small enough
// that a collection of a million files costs no more memory than a few.
constexpr int kWalkBatch = 256;

// A listing failure and the failure to close after it, as one error: the
// kind of the first, both messages.
Error combine(Error first, const Error& second) {
  return Error(first.kind(), first.message() + "\n" + second.message());
}

class walker {
 public:
  walker(webdav::Context& ctx, webdav::EngineFileSystem& fs, bool followLinks, const walkState& state)
      : ctx_(ctx), fs_(fs), followLinks_(followLinks), state_(state) {}

  // `path` has been tested (or is the root); looks below it.
  Result<bool> walk(std::string_view path, std::string_view mapped, int level) {
    if (ctx_.Cancelled()) return Fail(Error(ErrorKind::kCancelled, "walk of " + std::string(path) + " cancelled"));
    auto st = fs_.Stat(ctx_, path);
    if (!st) {
      if (st.error().Is(ErrorKind::kNotFound)) return true;
      return Fail(std::move(st.error()));
    }
    const webdav::FileStat& info = **st;
    if (!info.is_dir) return true;
    // Links are followed by Stat, so a link (or a bind mount) back to a
    // collection further up would be walked forever. The copy creates such a
    // collection empty, since it has entered it already on the same path, so
    // there is nothing below it to judge: its own name was tested as a member.
    const bool tracked = info.sys.valid;
    if (tracked) {
      const std::pair id{info.sys.device, info.sys.inode};
      if (std::find(ancestors_.begin(), ancestors_.end(), id) != ancestors_.end()) return true;
      ancestors_.push_back(id);
    }
    auto answer = walkMembers(path, mapped, level);
    if (tracked) ancestors_.pop_back();
    return answer;
  }

 private:
  Result<bool> walkMembers(std::string_view path, std::string_view mapped, int level) {
    // Names of the members to enter once the directory is closed again.
    std::vector<std::string> enter;
    {
      auto opened = fs_.OpenFile(ctx_, path, O_RDONLY, 0);
      if (!opened) return Fail(std::move(opened.error()));
      webdav::EngineFilePtr dir = std::move(*opened);
      memberPaths children(path);
      std::optional<memberPaths> mappedChildren;
      if (!mapped.empty()) mappedChildren.emplace(mapped);
      for (;;) {
        auto batch = dir->Readdir(kWalkBatch);
        if (!batch) {
          if (batch.error().Is(ErrorKind::kEndOfData)) break;
          Error err = std::move(batch.error());
          if (auto closed = dir->Close(); !closed) err = combine(std::move(err), closed.error());
          return Fail(std::move(err));
        }
        if (batch->empty()) break;
        if (level >= kMaxWalkNesting) {
          // The same limit as the copy's: members below this level fail it.
          (void)dir->Close();
          return Fail(Error("walk of " + std::string(path) + " nests too deep"));
        }
        for (const auto& entry : *batch) {
          const std::string_view child = children.of(entry->name);
          const std::string_view mappedChild = mappedChildren ? mappedChildren->of(entry->name) : std::string_view();
          if (!state_.test(child, mappedChild)) {
            (void)dir->Close();
            return false;
          }
          const bool link = (entry->mode & webdav::kModeSymlink) != 0;
          if (entry->is_dir || (followLinks_ && link)) enter.emplace_back(entry->name);
        }
        if (ctx_.Cancelled()) {
          (void)dir->Close();
          return Fail(Error(ErrorKind::kCancelled, "walk of " + std::string(path) + " cancelled"));
        }
      }
      if (auto closed = dir->Close(); !closed) return Fail(std::move(closed.error()));
    }
    memberPaths children(path);
    std::optional<memberPaths> mappedChildren;
    if (!mapped.empty()) mappedChildren.emplace(mapped);
    for (const std::string& name : enter) {
      // Views into the two builders, which only the next name overwrites.
      const std::string_view child = children.of(name);
      const std::string_view mappedChild = mappedChildren ? mappedChildren->of(name) : std::string_view();
      auto answer = walk(child, mappedChild, level + 1);
      if (!answer || !*answer) return answer;
    }
    return true;
  }

  webdav::Context& ctx_;
  webdav::EngineFileSystem& fs_;
  const bool followLinks_;
  const walkState& state_;
  // Device and inode of the collections on the current path.
  std::vector<std::pair<dev_t, ino_t>> ancestors_;
};

}  // namespace

Result<bool> walkAllowed(webdav::Context& ctx, webdav::EngineFileSystem& fs, std::string_view path,
                         std::string_view mapped, bool followLinks, const walkState& state) {
  if (state.perms.Rules.empty() && state.test(path, mapped)) return true;
  return walker(ctx, fs, followLinks, state).walk(path, mapped, 0);
}

}  // namespace quillon::access
