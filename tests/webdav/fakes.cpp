/*
 * Implements an in-memory filesystem for engine tests. MemFS keeps nodes in a map keyed by cleaned
 * names, keeps a separate map from link names to targets, and appends a short line to calls for
 * the operations tests watch. OpenFile returns a MemFile that holds a reference to its MemFS and
 * only the name it was opened with, so every later call on the file looks the node up again and
 * sees renames, removals and truncation; the MemFS must outlive its files. Writes draw down the
 * space quota, and Mkdir refuses when it is exactly zero. StringBody serves a fixed string as a
 * request body that can fail partway.
 */
#include "webdav/fakes.h"

#include <algorithm>
#include <cerrno>

#include "webdav/path.h"

namespace quillon::webdav::testing {
namespace {

constexpr std::size_t kMaxElement = 255;

// Walks the name one '/'-separated element at a time and returns an ENAMETOOLONG error, labelled
// "stat" whichever operation asked, for the first element over kMaxElement bytes. A leading slash
// yields an empty first element, so "/a" is checked as "" and then "a".
std::optional<Error> TooLong(std::string_view name) {
  std::size_t start = 0;
  while (start < name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (end - start > kMaxElement) return Error::FromErrno(ENAMETOOLONG, "stat");
    start = end + 1;
  }
  return std::nullopt;
}

// File handle over a MemFS node. It resolves its name anew in each call, so a node that was
// removed or renamed since opening makes the call fail with kNotFound.
class MemFile final : public EngineFile {
 public:
  MemFile(MemFS& fs, std::string name, int flags) : fs_(fs), name_(std::move(name)), flags_(flags) {}

  Status Close() override {
    fs_.calls.push_back("Close " + name_);
    return {};
  }
  Result<std::size_t> Read(std::span<char> buf) override {
    auto* n = Find();
    if (n == nullptr) return Fail(ErrorKind::kNotFound);
    if (n->dir) return Fail(ErrorKind::kInvalidArgument);
    // The inner min clamps pos_ to the data length, so after a seek past the end k is 0 instead of
    // wrapping: with 5 bytes and pos_ 7, k = min(n, 5 - 5) = 0.
    const std::size_t k = std::min(buf.size(), n->data.size() - std::min(pos_, n->data.size()));
    std::copy_n(n->data.data() + pos_, k, buf.data());
    pos_ += k;
    return k;
  }
  Result<std::int64_t> Seek(std::int64_t offset, Whence whence) override {
    auto* n = Find();
    if (n == nullptr) return Fail(ErrorKind::kNotFound);
    // kEnd measures from the node's current length, so with 10 bytes Seek(-3, kEnd) gives 7.
    // Positions past the end are allowed; only a negative result is refused.
    std::int64_t base = whence == Whence::kStart ? 0
                        : whence == Whence::kCurrent ? static_cast<std::int64_t>(pos_)
                                                     : static_cast<std::int64_t>(n->data.size());
    if (base + offset < 0) return Fail(ErrorKind::kInvalidArgument);
    pos_ = static_cast<std::size_t>(base + offset);
    return base + offset;
  }
  Result<std::size_t> Write(std::span<const char> buf) override {
    // The access mode comes from the flags given to OpenFile and is checked before the node is
    // looked up.
    if ((flags_ & O_ACCMODE) == O_RDONLY) return Fail(ErrorKind::kPermissionDenied);
    auto* n = Find();
    if (n == nullptr) return Fail(ErrorKind::kNotFound);
    // A non-negative space is a quota. A write larger than what remains fails whole, with nothing
    // written. An accepted write draws the quota down by its full size, even when it only
    // overwrites existing bytes.
    if (fs_.space >= 0) {
      if (static_cast<std::int64_t>(buf.size()) > fs_.space) return Fail(Error::FromErrno(ENOSPC, "write"));
      fs_.space -= static_cast<std::int64_t>(buf.size());
    }
    // Writing past the end first pads the gap with zero bytes, as std::string::resize does.
    if (n->data.size() < pos_) n->data.resize(pos_);
    // Overwrites as many existing bytes as the buffer covers and appends the rest: "abcdef" with
    // pos_ 4 and "XYZ" replaces 2 bytes and gives "abcdXYZ".
    n->data.replace(pos_, std::min(buf.size(), n->data.size() - pos_), buf.data(), buf.size());
    pos_ += buf.size();
    // Each write advances mtime by one second, so successive writes leave distinct modification
    // times.
    n->mtime += std::chrono::seconds(1);
    return buf.size();
  }
  // The listing is taken at the first call and handed out from there on.
  Result<std::vector<FileStatPtr>> Readdir(int count) override {
    fs_.calls.push_back("Readdir " + name_);
    if (!listed_) {
      listed_ = true;
      // The directory is the opened name after link resolution. Nodes whose parent is that
      // directory are listed, the root excluded. Then come links living in it whose target exists,
      // each shown with the target's stat under the link's own base name.
      const std::string dir = fs_.Resolve(name_);
      for (const auto& [k, v] : fs_.nodes) {
        if (k != "/" && ParentName(k) == dir) listing_.push_back(fs_.StatOf(k));
      }
      for (const auto& [k, v] : fs_.links) {
        if (ParentName(k) == dir && fs_.nodes.contains(fs_.Resolve(k))) {
          auto st = std::make_shared<FileStat>(*fs_.StatOf(fs_.Resolve(k)));
          st->name = std::string(BaseName(k));
          listing_.push_back(st);
        }
      }
    }
    // With count > 0, at most count entries come back and an exhausted listing yields kEndOfData.
    // With count <= 0, all remaining entries come back, and an exhausted listing gives an empty
    // vector. For 3 entries and count 2, calls return two entries, then one, then kEndOfData.
    const std::size_t left = listing_.size() - next_;
    if (count > 0 && left == 0) return Fail(ErrorKind::kEndOfData);
    const std::size_t n = count > 0 ? std::min(left, static_cast<std::size_t>(count)) : left;
    std::vector<FileStatPtr> out(listing_.begin() + static_cast<std::ptrdiff_t>(next_),
                                 listing_.begin() + static_cast<std::ptrdiff_t>(next_ + n));
    next_ += n;
    return out;
  }
  Result<FileStatPtr> Stat() override {
    // Logged as "FileStat" so tests can tell a stat through an open file from MemFS::Stat.
    fs_.calls.push_back("FileStat " + name_);
    if (Find() == nullptr) return Fail(ErrorKind::kNotFound);
    return fs_.StatOf(fs_.Resolve(name_));
  }

 private:
  // Returns a pointer into nodes that stays valid only until the map is next changed.
  MemFS::Node* Find() {
    auto it = fs_.nodes.find(fs_.Resolve(name_));
    return it == fs_.nodes.end() ? nullptr : &it->second;
  }

  MemFS& fs_;
  std::string name_;
  int flags_;
  std::size_t pos_ = 0;
  bool listed_ = false;
  std::vector<FileStatPtr> listing_;
  std::size_t next_ = 0;
};

}  // namespace

// Inserts or replaces the node under the cleaned name without checking that a parent collection
// exists.
void MemFS::AddFile(const std::string& name, std::string data, std::uint32_t perm) {
  Node n;
  n.data = std::move(data);
  n.perm = perm;
  nodes[CleanName(name)] = std::move(n);
}

// The braces leave mtime value-initialised to the clock's epoch rather than the Node default, and
// they reset any existing node to an empty collection.
void MemFS::AddDir(const std::string& name) { nodes[CleanName(name)] = Node{true, {}, 0755, {}}; }

// Cleans the name and follows a link for exactly one step; the target is returned as stored in
// links, with no cleaning or further lookup.
std::string MemFS::Resolve(std::string_view name) const {
  std::string clean = CleanName(name);
  auto it = links.find(clean);
  return it == links.end() ? clean : it->second;
}

// Expects clean to name an existing node; nodes.at throws std::out_of_range otherwise, so callers
// check first. The mode joins kModeDir for collections with the stored permission bits.
FileStatPtr MemFS::StatOf(const std::string& clean) const {
  const Node& n = nodes.at(clean);
  auto st = std::make_shared<FileStat>();
  st->name = clean == "/" ? "/" : std::string(BaseName(clean));
  st->size = static_cast<std::int64_t>(n.data.size());
  st->mode = (n.dir ? kModeDir : 0) | n.perm;
  st->modified = n.mtime;
  st->is_dir = n.dir;
  return st;
}

Status MemFS::Mkdir(Context&, std::string_view name, std::uint32_t) {
  // Resolves through links, so making a directory under a link name creates it at the target.
  const std::string clean = Resolve(name);
  calls.push_back("Mkdir " + clean);
  // Checks run in the order length, existence, quota, parent, so an existing name reports
  // kAlreadyExists even with no space left. Mkdir consumes no space, and the perm argument is not
  // used; AddDir sets 0755.
  if (auto e = TooLong(clean)) return Fail(*e);
  if (nodes.contains(clean)) return Fail(ErrorKind::kAlreadyExists);
  if (space == 0) return Fail(Error::FromErrno(ENOSPC, "mkdir"));
  auto parent = nodes.find(std::string(ParentName(clean)));
  if (parent == nodes.end() || !parent->second.dir) return Fail(ErrorKind::kNotFound);
  AddDir(clean);
  return {};
}

Result<EngineFilePtr> MemFS::OpenFile(Context&, std::string_view name, int flags, std::uint32_t perm) {
  // Logs the name as given, before cleaning, unlike Mkdir and RemoveAll.
  calls.push_back("OpenFile " + std::string(name));
  const std::string clean = Resolve(name);
  if (auto e = TooLong(clean)) return Fail(*e);
  auto it = nodes.find(clean);
  // A missing node is created empty only with O_CREAT and an existing parent collection; the new
  // file takes perm.
  if (it == nodes.end()) {
    if ((flags & O_CREAT) == 0) return Fail(ErrorKind::kNotFound);
    auto parent = nodes.find(std::string(ParentName(clean)));
    if (parent == nodes.end() || !parent->second.dir) return Fail(ErrorKind::kNotFound);
    AddFile(clean, "", perm);
  } else {
    // An existing node refuses O_CREAT together with O_EXCL, and a collection opens only
    // read-only. O_TRUNC clears the data without returning the bytes to space.
    if ((flags & O_CREAT) && (flags & O_EXCL)) return Fail(ErrorKind::kAlreadyExists);
    if (it->second.dir && (flags & O_ACCMODE) != O_RDONLY) return Fail(Error("is a directory"));
    if (flags & O_TRUNC) it->second.data.clear();
  }
  // The handle gets the raw name, so each later call resolves links again.
  return EngineFilePtr(std::make_unique<MemFile>(*this, std::string(name), flags));
}

Status MemFS::RemoveAll(Context&, std::string_view name) {
  // Not resolved through links, so removing a link name drops only the link and leaves its target.
  const std::string clean = CleanName(name);
  calls.push_back("RemoveAll " + clean);
  if (clean == "/") return Fail(ErrorKind::kInvalidArgument);
  if (links.erase(clean) > 0) return {};
  // Removes the node and every node below it; a name that matches nothing still succeeds.
  for (auto it = nodes.begin(); it != nodes.end();) {
    if (it->first != "/" && (it->first == clean || IsStrictAncestor(clean, it->first))) {
      it = nodes.erase(it);
    } else {
      ++it;
    }
  }
  return {};
}

Status MemFS::Rename(Context&, std::string_view old_name, std::string_view new_name) {
  // Both names are cleaned but not resolved through links, and only nodes move, not links.
  const std::string from = CleanName(old_name);
  const std::string to = CleanName(new_name);
  calls.push_back("Rename " + from + " " + to);
  if (!nodes.contains(from)) return Fail(ErrorKind::kNotFound);
  auto parent = nodes.find(std::string(ParentName(to)));
  if (parent == nodes.end() || !parent->second.dir) return Fail(ErrorKind::kNotFound);
  // An existing destination is replaced only by the same kind, and a collection only when it is
  // empty.
  if (auto old = nodes.find(to); old != nodes.end()) {
    const bool from_dir = nodes.at(from).dir;
    if (from_dir && !old->second.dir) return Fail(Error::FromErrno(ENOTDIR, "rename"));
    if (!from_dir && old->second.dir) return Fail(Error::FromErrno(EISDIR, "rename"));
    // Keys below to sort right after to + "/", so the first key at or above that string starts
    // with it exactly when the collection has members.
    auto below = nodes.lower_bound(to + "/");
    if (from_dir && below != nodes.end() && below->first.starts_with(to + "/")) {
      return Fail(Error::FromErrno(ENOTEMPTY, "rename"));
    }
    nodes.erase(old);
  }
  // Moved nodes are gathered in a separate map and inserted afterwards, so the loop never meets
  // keys it has just created. Renaming "/a" to "/b" turns "/a/x" into "/b" + "/x" = "/b/x".
  std::map<std::string, Node> moved;
  for (auto it = nodes.begin(); it != nodes.end();) {
    if (it->first == from || IsStrictAncestor(from, it->first)) {
      moved[to + it->first.substr(from.size())] = std::move(it->second);
      it = nodes.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [k, v] : moved) nodes[k] = std::move(v);
  return {};
}

Result<FileStatPtr> MemFS::Stat(Context&, std::string_view name) {
  // Records the raw name, resolves it, and applies the same length check as Mkdir and OpenFile.
  calls.push_back("Stat " + std::string(name));
  const std::string clean = Resolve(name);
  if (auto e = TooLong(clean)) return Fail(*e);
  if (!nodes.contains(clean)) return Fail(ErrorKind::kNotFound);
  return StatOf(clean);
}

// Returns the link target for a link name and the cleaned name otherwise; it never fails.
Result<std::string> MemFS::ResolveForReplace(Context&, std::string_view name) { return Resolve(name); }

// break_after_ caps the readable length. With "hello" and a cap of 3, reads return up to 3 bytes
// in total, and every read after that fails with failure_. A cap at or beyond the data's length
// only ends the body normally with 0.
Result<std::size_t> StringBody::Read(std::span<char> buf) {
  std::size_t end = data_.size();
  if (break_after_) end = std::min(end, *break_after_);
  if (pos_ >= end) {
    if (break_after_ && *break_after_ < data_.size()) return Fail(failure_);
    return 0;
  }
  const std::size_t k = std::min(buf.size(), end - pos_);
  std::copy_n(data_.data() + pos_, k, buf.data());
  pos_ += k;
  return k;
}

}  // namespace quillon::webdav::testing
