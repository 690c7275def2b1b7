// The WebDAV engine over a real directory: what only a real file system shows
// (devices, full volumes, name limits, unnamed files, directories reached by
// many paths).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "storage/dir.h"
#include "storage/test_dir.h"
#include "storage/volumes.h"
#include "webdav/engine.h"
#include "webdav/fakes.h"
#include "webdav/mem_lock_system.h"
#include "webdav/temporary_name.h"

namespace quillon::storage {
namespace {

namespace fs = std::filesystem;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Matches may overlap, since each search resumes one byte after the previous match.
std::size_t Count(const std::string& s, std::string_view needle) {
  std::size_t n = 0;
  for (auto p = s.find(needle); p != std::string::npos; p = s.find(needle, p + 1)) ++n;
  return n;
}

// Every name below `dir` that is one of the server's temporaries, hidden or not.
std::vector<std::string> Temporaries(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // The error_code form turns a missing directory into an empty walk; directory links are not
  // followed by default.
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); ++it) {
    if (webdav::IsTemporaryName(it->path().filename().string())) out.push_back(it->path().string());
  }
  return out;
}

// A body handed out in pieces, with a hook that runs before each piece.
class PieceBody final : public http::RequestBody {
 public:
  PieceBody(std::string data, std::size_t piece, std::function<void()> before)
      : data_(std::move(data)), piece_(piece), before_(std::move(before)) {}
  Result<std::size_t> Read(std::span<char> buf) override {
    // End of data is checked before the hook, so the hook runs once for each piece handed out and
    // never after the last one.
    if (pos_ == data_.size()) return 0;
    if (before_) before_();
    // Each read returns at most `piece` bytes, e.g. 1000 bytes in pieces of 100 take ten reads and
    // ten hook calls.
    const std::size_t n = std::min({buf.size(), piece_, data_.size() - pos_});
    std::copy_n(data_.data() + pos_, n, buf.data());
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  std::size_t piece_;
  std::size_t pos_ = 0;
  std::function<void()> before_;
};

// Forwards every read to the wrapped file after running `look`.
class LookingFile final : public webdav::EngineFile {
 public:
  LookingFile(webdav::EngineFilePtr f, std::function<void()> look) : f_(std::move(f)), look_(std::move(look)) {}
  Status Close() override { return f_->Close(); }
  Result<std::size_t> Read(std::span<char> buf) override {
    look_();
    return f_->Read(buf);
  }
  Result<std::int64_t> Seek(std::int64_t offset, webdav::Whence whence) override { return f_->Seek(offset, whence); }
  Result<std::size_t> Write(std::span<const char> buf) override { return f_->Write(buf); }
  Result<std::vector<webdav::FileStatPtr>> Readdir(int count) override { return f_->Readdir(count); }
  Result<webdav::FileStatPtr> Stat() override { return f_->Stat(); }

 private:
  webdav::EngineFilePtr f_;
  std::function<void()> look_;
};

// A storage wrapper, as the permission filter is one: forwards everything to
// a Dir, and runs `look` before every read of a file whose name begins with
// `watched`, as a reader of another request would between two reads.
class LookingFS final : public webdav::EngineFileSystem {
 public:
  LookingFS(std::shared_ptr<Dir> dir, std::string watched, std::function<void()> look)
      : dir_(std::move(dir)), watched_(std::move(watched)), look_(std::move(look)) {}
  Status Mkdir(webdav::Context& ctx, std::string_view name, std::uint32_t perm) override {
    return dir_->Mkdir(ctx, name, perm);
  }
  Result<webdav::EngineFilePtr> OpenFile(webdav::Context& ctx, std::string_view name, int flags,
                                         std::uint32_t perm) override {
    auto f = dir_->OpenFile(ctx, name, flags, perm);
    // Failed opens and unwatched names pass through unwrapped. watched is a prefix, so /srctree
    // also matches files below it.
    if (!f || !name.starts_with(watched_)) return f;
    return std::make_unique<LookingFile>(std::move(*f), look_);
  }
  Status RemoveAll(webdav::Context& ctx, std::string_view name) override { return dir_->RemoveAll(ctx, name); }
  Status Rename(webdav::Context& ctx, std::string_view from, std::string_view to) override {
    return dir_->Rename(ctx, from, to);
  }
  Result<webdav::FileStatPtr> Stat(webdav::Context& ctx, std::string_view name) override {
    return dir_->Stat(ctx, name);
  }
  Result<std::string> ResolveForReplace(webdav::Context& ctx, std::string_view name) override {
    return dir_->ResolveForReplace(ctx, name);
  }
  Result<webdav::PendingFilePtr> CreatePending(webdav::Context& ctx, std::string_view name,
                                               std::uint32_t perm) override {
    return dir_->CreatePending(ctx, name, perm);
  }
  Status Replace(webdav::Context& ctx, std::string_view from, std::string_view to) override {
    return dir_->Replace(ctx, from, to);
  }

 private:
  std::shared_ptr<Dir> dir_;
  std::string watched_;
  std::function<void()> look_;
};

struct Response {
  int status = 0;
  std::string body;
};

class EngineOverDir : public ::testing::Test {
 protected:
  EngineOverDir() { t.Mkdir("/root"); }

  std::string Path(std::string_view rel) const { return t.Path("/root" + std::string(rel)); }

  Response Do(const std::string& method, const std::string& target, const HeaderList& headers = {},
              const std::string& body = "", http::RequestBody* custom = nullptr) {
    // fs is created only if unset, so a test can install its own file system, such as LookingFS,
    // before calling Do.
    if (!fs) fs = std::make_shared<Dir>(Path(""));
    // A new Engine is built for each request over the same fs and lock system, so locks are shared
    // across the calls within a test.
    webdav::EngineConfig cfg{"", fs, locks, nullptr};
    webdav::Engine engine(cfg);
    // Without a custom body, the whole body is handed out as one piece with no hook.
    PieceBody plain(body, body.size(), nullptr);
    http::Request r;
    r.method = method;
    r.target = target;
    r.host = "example.com";
    for (const auto& [k, v] : headers) r.headers.Add(k, v);
    // `custom` is only borrowed and must outlive the call.
    r.body = custom != nullptr ? custom : &plain;
    webdav::testing::RecordingWriter w;
    engine.ServeHTTP(w, r);
    return {w.status(), w.body};
  }

  TestDir t;
  std::shared_ptr<webdav::EngineFileSystem> fs;  // a Dir of Path("") unless set
  std::shared_ptr<webdav::EngineLockSystem> locks = webdav::NewMemLockSystem();
};

TEST_F(EngineOverDir, MoveAcrossAMountPointBelowTheRoot) {
  ShmDir shm;
  if (shm.path().empty() || sameDevice(t.root(), shm.path())) GTEST_SKIP() << "no second device on /dev/shm";
  // /other is a link to a directory on another device: every rename between
  // it and the rest crosses devices, as with a volume mounted there.
  ASSERT_EQ(::symlink(shm.path().c_str(), Path("/other").c_str()), 0);
  struct Case {
    const char* what;
    std::string src, dst;
    bool dst_exists;
    bool tree;
  };
  const Case cases[] = {
      {"file to a new name", "/f1.txt", "/other/f1.txt", false, false},
      {"file over a file", "/f2.txt", "/other/f2.txt", true, false},
      {"tree to a new name", "/t1", "/other/t1", false, true},
      {"tree over a tree", "/t2", "/other/t2", true, true},
      {"file back over a file", "/other/f3.txt", "/f3.txt", true, false},
  };
  for (const auto& c : cases) {
    const std::string content = std::string("moved by ") + c.what;
    if (c.tree) {
      t.Write("/root" + c.src + "/sub/x.txt", content);
      if (c.dst_exists) t.Write("/root" + c.dst + "/old.txt", "old");
    } else {
      t.Write("/root" + c.src, content);
      if (c.dst_exists) t.Write("/root" + c.dst, "old");
    }
    // With Overwrite T, an existing destination answers 204 and a new one 201. A replaced tree
    // must hold only the source's contents, with old.txt gone.
    const Response r = Do("MOVE", c.src, {{"Destination", c.dst}, {"Overwrite", "T"}});
    EXPECT_EQ(r.status, c.dst_exists ? 204 : 201) << c.what << ": " << r.body;
    EXPECT_EQ(Read(Path(c.dst + (c.tree ? "/sub/x.txt" : ""))), content) << c.what;
    if (c.tree) {
      EXPECT_FALSE(fs::exists(Path(c.dst + "/old.txt"))) << c.what;
    }
    EXPECT_FALSE(fs::exists(Path(c.src))) << c.what;
  }
  // Neither side may keep a temporary, including hidden ones deeper in the tree.
  EXPECT_TRUE(Temporaries(Path("")).empty());
  EXPECT_TRUE(Temporaries(shm.path()).empty());
}

TEST_F(EngineOverDir, AFullVolumeAnswers507AndKeepsEverything) {
  // 2 << 20 is 2 MiB per file, twice the 1 MiB volume, so every copy, move and upload into /small
  // runs out of space.
  t.Write("/root/big.bin", std::string(2 << 20, 'b'));
  t.Write("/root/tree/big.bin", std::string(2 << 20, 'b'));
  t.Mkdir("/root/small");
  SmallVolume small(Path("/small"), 1 << 20);
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << small.error();
  t.Write("/root/small/dst.txt", "old content");
  t.Write("/root/small/dtree/keep.txt", "old tree");
  struct Case {
    const char* what;
    std::string method, target;
    HeaderList headers;
    std::string body;
  };
  const Case cases[] = {
      {"copy a file over a file", "COPY", "/big.bin", {{"Destination", "/small/dst.txt"}}, ""},
      {"copy a tree over a tree", "COPY", "/tree", {{"Destination", "/small/dtree"}}, ""},
      {"copy a file to a new name", "COPY", "/big.bin", {{"Destination", "/small/new.bin"}}, ""},
      {"move a file over a file", "MOVE", "/big.bin", {{"Destination", "/small/dst.txt"}, {"Overwrite", "T"}}, ""},
      {"move a tree over a tree", "MOVE", "/tree", {{"Destination", "/small/dtree"}, {"Overwrite", "T"}}, ""},
      {"put over a file", "PUT", "/small/dst.txt", {}, std::string(2 << 20, 'p')},
  };
  for (const auto& c : cases) {
    // An open reader of the destination keeps reading the old content.
    std::ifstream reader(Path("/small/dst.txt"), std::ios::binary);
    const Response r = Do(c.method, c.target, c.headers, c.body);
    // Each case answers 507. Every original on both sides stays as it was, and no temporary is
    // left.
    EXPECT_EQ(r.status, 507) << c.what << ": " << r.body;
    EXPECT_EQ(Read(Path("/small/dst.txt")), "old content") << c.what;
    EXPECT_EQ(Read(Path("/small/dtree/keep.txt")), "old tree") << c.what;
    EXPECT_FALSE(fs::exists(Path("/small/new.bin"))) << c.what;
    EXPECT_EQ(fs::file_size(Path("/big.bin")), 2u << 20) << c.what;
    EXPECT_EQ(fs::file_size(Path("/tree/big.bin")), 2u << 20) << c.what;
    EXPECT_TRUE(Temporaries(Path("")).empty()) << c.what;
    std::stringstream old;
    old << reader.rdbuf();
    EXPECT_EQ(old.str(), "old content") << c.what;
  }
}

TEST_F(EngineOverDir, ReadersOfACopysDestinationSeeTheOldContentOrTheNew) {
  // Big enough for several reads of the source.
  const std::string fresh(1 << 20, 'n');
  t.Write("/root/src.txt", fresh);
  t.Write("/root/srctree/a.txt", fresh);
  t.Write("/root/srctree/b.txt", fresh);
  struct Case {
    const char* what;
    std::string src, dst, look_at, old_content;
  };
  const Case cases[] = {
      {"file over a file", "/src.txt", "/dst.txt", "/dst.txt", "old content"},
      {"tree over a tree", "/srctree", "/dsttree", "/dsttree/keep.txt", "old tree"},
      {"file over a tree", "/src.txt", "/dsttree2", "/dsttree2/keep.txt", "old tree"},
  };
  for (const auto& c : cases) {
    t.Write("/root/dst.txt", "old content");
    t.Write("/root/dsttree/keep.txt", "old tree");
    t.Write("/root/dsttree2/keep.txt", "old tree");
    std::vector<std::string> seen;
    // LookingFS runs the lambda before each read of a source file, so `seen` samples the
    // destination in the middle of the copy.
    fs = std::make_shared<LookingFS>(std::make_shared<Dir>(Path("")), c.src,
                                     [&] { seen.push_back(Read(Path(c.look_at))); });
    const Response r = Do("COPY", c.src, {{"Destination", c.dst}});
    // Every destination already exists, so a successful COPY answers 204.
    ASSERT_EQ(r.status, 204) << c.what << ": " << r.body;
    ASSERT_FALSE(seen.empty()) << c.what;
    for (const auto& s : seen) {
      EXPECT_TRUE(s == c.old_content) << c.what << ": a reader saw " << s.size() << " bytes of something else";
    }
    // For the tree case a.txt is checked, otherwise the destination itself; either must be the
    // full 1 MiB copy.
    EXPECT_EQ(fs::file_size(Path(c.dst + (c.src == "/srctree" ? "/a.txt" : ""))), fresh.size()) << c.what;
    EXPECT_TRUE(Temporaries(Path("")).empty()) << c.what;
  }
}

TEST_F(EngineOverDir, WalksEnterEachCollectionOnce) {
  // d0 .. d12, each holding two links to the next (2^12 paths to d12) and a
  // link back to the root.
  constexpr int kLevels = 12;
  // Each of d0..d11 links a and b to the next level, so d12 is reachable by 2^12 = 4096 paths, and
  // the up links to the root add cycles.
  for (int i = 0; i <= kLevels; ++i) {
    const std::string d = "/root/d" + std::to_string(i);
    t.Write(d + "/f.txt", "f");
    ASSERT_EQ(::symlink("..", Path("/d" + std::to_string(i) + "/up").c_str()), 0);
    // The last level gets only f.txt and up.
    if (i == kLevels) break;
    for (const char* link : {"a", "b"}) {
      ASSERT_EQ(::symlink(("../d" + std::to_string(i + 1)).c_str(), t.Path(d + "/" + link).c_str()), 0);
    }
  }
  const Response pf = Do("PROPFIND", "/d0", {{"Depth", "infinity"}});
  ASSERT_EQ(pf.status, 207);
  // Every collection is walked once: its members are reported, and a second
  // path to it is reported without its members.
  const std::size_t responses = Count(pf.body, "<D:response>");
  // Walking each collection once keeps the count linear in kLevels, between 48 and 120 here, while
  // following every path would give thousands of responses.
  EXPECT_GT(responses, 4u * kLevels);
  EXPECT_LT(responses, 10u * kLevels) << "a collection was walked more than once";

  const Response copy = Do("COPY", "/d0", {{"Destination", "/copy"}});
  ASSERT_EQ(copy.status, 201) << copy.body;
  EXPECT_EQ(Read(Path("/copy/f.txt")), "f");
  std::size_t entries = 0;
  for (auto it = fs::recursive_directory_iterator(Path("/copy")); it != fs::recursive_directory_iterator(); ++it) {
    ++entries;
  }
  // The copy must also stay linear, under 240 entries, instead of copying d12 once per path.
  EXPECT_LT(entries, 20u * kLevels);
}

TEST_F(EngineOverDir, NamesTooLongForTheFileSystem) {
  const std::string long_name = "/" + std::string(300, 'n');
  // A 300-byte element exceeds the common 255-byte name limit. Lookups answer 404 as for a missing
  // name, while PUT and MKCOL, which would create it, answer 400.
  const std::pair<const char*, int> cases[] = {
      {"PROPFIND", 404}, {"GET", 404}, {"DELETE", 404}, {"PUT", 400}, {"MKCOL", 400},
  };
  for (const auto& [method, want] : cases) EXPECT_EQ(Do(method, long_name).status, want) << method;
}

TEST_F(EngineOverDir, AnUploadIsInvisibleUntilComplete) {
  t.Write("/root/doc.txt", "old");
  // The 0640 mode must carry over to the replaced file.
  ASSERT_EQ(::chmod(Path("/doc.txt").c_str(), 0640), 0);
  std::vector<std::string> seen;
  std::string listing;
  // Ten pieces of 100 bytes. Before each piece the hook lists the directory directly and through
  // PROPFIND, so a visible upload temporary would show up in `seen` or `listing`.
  PieceBody body(std::string(1000, 'x'), 100, [&] {
    for (const auto& e : fs::directory_iterator(Path(""))) seen.push_back(e.path().filename().string());
    listing = Do("PROPFIND", "/", {{"Depth", "1"}}).body;
  });
  ASSERT_EQ(Do("PUT", "/doc.txt", {}, "", &body).status, 204);
  for (const auto& name : seen) EXPECT_EQ(name, "doc.txt") << "visible while the upload ran";
  // No temporary name may appear in the PROPFIND answer either.
  EXPECT_EQ(listing.find("quillon"), std::string::npos) << listing;
  EXPECT_EQ(Read(Path("/doc.txt")), std::string(1000, 'x'));
  struct stat st {};
  ASSERT_EQ(::stat(Path("/doc.txt").c_str(), &st), 0);
  // The new content keeps the old file's permission bits rather than getting a default mode.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(EngineOverDir, LeftoverTemporariesAreNeitherListedNorServed) {
  t.Write("/root/.quillon-put-0123456789ab", "half an upload");
  t.Write("/root/.quillon-copy-0123456789ab/x.txt", "half a copy");
  t.Write("/root/kept.txt", "k");
  const Response pf = Do("PROPFIND", "/", {{"Depth", "infinity"}});
  // Only the root and kept.txt are reported; leftover temporaries and their contents stay hidden
  // even at infinite depth.
  EXPECT_EQ(Count(pf.body, "<D:response>"), 2u) << pf.body;
  EXPECT_EQ(pf.body.find("quillon"), std::string::npos) << pf.body;
  for (const char* method : {"GET", "PROPFIND", "DELETE"}) {
    EXPECT_EQ(Do(method, "/.quillon-put-0123456789ab").status, 404) << method;
    EXPECT_EQ(Do(method, "/.quillon-copy-0123456789ab/x.txt").status, 404) << method;
  }
  // Hidden is not removed: the DELETE above answered 404 and left the leftover on disk.
  EXPECT_TRUE(fs::exists(Path("/.quillon-put-0123456789ab")));
}

}  // namespace
}  // namespace quillon::storage
