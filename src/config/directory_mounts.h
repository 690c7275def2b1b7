#pragma once

// The accepted forms of a "Directories" value: text with comma-separated
// paths, or a list whose elements are paths, one-key mappings (name -> path)
// or explicit {name, path} objects.

#include <string>
#include <utility>

#include "common/error.h"
#include "config/config.h"
#include "config/value.h"

namespace quillon::config {

// Null gives no mounts.
Result<DirectoryMounts> decodeDirectoryMounts(const Value& v);
// One list element: (name, path); the name is empty for a bare path.
Result<std::pair<std::string, std::string>> decodeDirectoryMount(const Value& v);
// A mapping list element.
Result<std::pair<std::string, std::string>> decodeDirectoryMountMap(const Value& v);

}  // namespace quillon::config
