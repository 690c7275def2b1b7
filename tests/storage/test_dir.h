#pragma once

// A scratch directory removed at the end of a test.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace quillon::storage {

class TestDir {
 public:
  TestDir() : TestDir(std::filesystem::temp_directory_path().string()) {}
  // A scratch directory inside `base`; root() is empty when it cannot be made.
  explicit TestDir(const std::string& base) {
    std::string tmpl = (std::filesystem::path(base) / "quillon-storage-XXXXXX").string();
    const char* made = ::mkdtemp(tmpl.data());
    if (made != nullptr) root_ = made;
  }
  ~TestDir() {
    if (root_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TestDir(const TestDir&) = delete;
  TestDir& operator=(const TestDir&) = delete;

  const std::string& root() const { return root_; }
  // `rel` begins with "/".
  std::string Path(std::string_view rel) const { return root_ + std::string(rel); }
  void Mkdir(std::string_view rel) const { std::filesystem::create_directories(Path(rel)); }
  // Creates missing parent directories.
  void Write(std::string_view rel, std::string_view content) const {
    std::filesystem::path p = Path(rel);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }

 private:
  std::string root_;
};

}  // namespace quillon::storage
