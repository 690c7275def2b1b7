// The configuration readers and the decoding after them: a file in one of the
// four formats, as an administrator writes it, loaded the way the server
// loads it (read, keys lower-cased, layered over the defaults, decoded,
// validated). Any input must give a configuration or an error, within the
// readers' size and depth bounds.
//
// Input: byte 0 picks the format, the rest is the file.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/parse.h"
#include "config/readers.h"
#include "config/value.h"

namespace {

// The file lives in a private directory for the whole run.
// (Never destroyed, so that the clean-up at exit can still name it.)
const std::string& Directory() {
  static const std::string* dir = [] {
    auto* d = new std::string("/tmp/quillon-fuzz-config-XXXXXX");
    if (::mkdtemp(d->data()) == nullptr) std::abort();
    std::atexit([] { (void)std::system(("rm -rf " + Directory()).c_str()); });
    return d;
  }();
  return *dir;
}

bool WriteFile(const std::string& path, std::string_view text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static constexpr const char* kExtensions[] = {"json", "toml", "yaml", "env"};
  const char* ext = kExtensions[data[0] & 3];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  using namespace quillon::config;
  quillon::Result<Value> doc = data[0] % 4 == 0   ? ReadJson(text)
                      : data[0] % 4 == 1 ? ReadToml(text)
                      : data[0] % 4 == 2 ? ReadYaml(text)
                                         : ReadDotenv(text);
  if (doc) (void)LowerKeys(*doc);

  // The whole loading path goes through a file, as the server reads one.
  const std::string path = Directory() + "/config." + ext;
  if (!WriteFile(path, text)) std::abort();
  (void)ParseConfig(path, FlagSet{});
  return 0;
}
