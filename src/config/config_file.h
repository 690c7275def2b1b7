#pragma once

// Finding and reading the configuration file.

#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "config/value.h"

namespace quillon::config {

// The extensions tried after "config.", in order.
extern const std::vector<std::string> kConfigExtensions;

// ".", "/etc/quillon/" and the executable's directory, absolute, cleaned and
// without repetitions.
std::vector<std::string> SearchDirectories();

// The first "config.<ext>" in `dirs` that exists and is not a directory.
std::optional<std::string> FindConfigFile(const std::vector<std::string>& dirs);

// Reads `path` with the reader its extension names; keys come back in lower
// case at every depth. Fails with "Unsupported Config Type %q", the system's
// message when it cannot be read, or "While parsing config: %s".
Result<Value> ReadConfigFile(const std::string& path);

}  // namespace quillon::config
