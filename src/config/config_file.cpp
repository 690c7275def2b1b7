/*
 * Finds and reads the configuration file. SearchDirectories lists where to look. FindConfigFile
 * tries config.<ext> in each directory in turn, testing the extensions in kConfigExtensions order.
 * ReadConfigFile picks a reader by the file's extension and lowers the keys of the parsed
 * document. A match in an earlier directory wins over every later directory, whatever its
 * extension.
 */
#include "config/config_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "common/quote.h"
#include "config/paths.h"
#include "config/readers.h"

namespace quillon::config {

const std::vector<std::string> kConfigExtensions = {"json", "toml", "yaml", "yml", "properties", "props",
                                                    "prop", "hcl",  "tfvars", "dotenv", "env", "ini"};

namespace {

std::optional<std::string> ExecutableDirectory() {
  std::string buf(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  // A length equal to the buffer size may mean the link target was cut short, so the directory is
  // treated as unknown.
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return std::nullopt;
  buf.resize(static_cast<std::size_t>(n));
  const auto slash = buf.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  // A binary at "/prog" gives "/" rather than an empty string.
  return buf.substr(0, slash == 0 ? 1 : slash);
}

// The text after the last "." of the final path element; empty when none.
std::string Extension(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto dot = base.rfind('.');
  return dot == std::string::npos ? std::string() : base.substr(dot + 1);
}

}  // namespace

std::vector<std::string> SearchDirectories() {
  std::vector<std::string> candidates = {".", "/etc/quillon/"};
  if (auto exe = ExecutableDirectory()) candidates.push_back(*exe);
  std::vector<std::string> out;
  for (const auto& c : candidates) {
    auto abs = MakeAbsolute(c);
    if (!abs) continue;
    // Relative entries resolve against the working directory, so "." and the binary's directory
    // may turn out to be the same. Duplicates are dropped, and the first position is kept.
    if (std::find(out.begin(), out.end(), *abs) == out.end()) out.push_back(*abs);
  }
  return out;
}

std::optional<std::string> FindConfigFile(const std::vector<std::string>& dirs) {
  for (const auto& dir : dirs) {
    for (const auto& ext : kConfigExtensions) {
      std::string path = dir == "/" ? "/config." + ext : dir + "/config." + ext;
      struct stat st {};
      // Anything that stats and is not a directory counts. Because stat follows symlinks, a link
      // to a regular file also qualifies.
      if (::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return path;
    }
  }
  return std::nullopt;
}

Result<Value> ReadConfigFile(const std::string& path) {
  const std::string ext = Extension(path);
  // The extension is compared case-sensitively, so "config.JSON" is refused here.
  if (std::find(kConfigExtensions.begin(), kConfigExtensions.end(), ext) == kConfigExtensions.end())
    return Fail(ErrorKind::kInvalidArgument, "Unsupported Config Type " + QuoteString(ext));
  auto text = ReadWholeFile(path);
  if (!text) return Fail(text.error());

  // Extensions accepted above but given no reader below, such as "ini" or "hcl", keep this
  // failure. It then surfaces through the "While parsing config" message.
  Result<Value> doc = Fail("decoder not found for this format");
  if (ext == "json") doc = ReadJson(*text);
  else if (ext == "toml") doc = ReadToml(*text);
  else if (ext == "yaml" || ext == "yml") doc = ReadYaml(*text);
  else if (ext == "env" || ext == "dotenv") doc = ReadDotenv(*text);
  if (!doc) return Fail(ErrorKind::kInvalidArgument, "While parsing config: " + doc.error().message());
  return LowerKeys(*doc);
}

}  // namespace quillon::config
