#pragma once

// Loading the configuration: flags, environment, file and built-in defaults
// merged into one validated Config.

#include <string>
#include <string_view>

#include "common/error.h"
#include "config/config.h"
#include "config/flags.h"
#include "config/layers.h"

namespace quillon::config {

// `config_path` names the configuration file (may be empty: search for one);
// `flags` are the root command's setting flags. On success the result is
// complete and validated.
Result<Config> ParseConfig(const std::string& config_path, const FlagSet& flags);

// Recognised by identity (Error::Is) through any wrapping.
const Error& ErrDirectoryAndDirectories();

// Chooses between one directory and mounts for `target`: the global settings
// when `global` is null, else one user that inherits from `global`.
Status applyDirectoryConfig(const Layers& layers, UserPermissions& target, std::string_view directoryKey,
                            std::string_view directoriesKey, const Config* global);

// The merged mounts under `key`, or `current` when no layer sets it.
Result<DirectoryMounts> getDirectoryMounts(const Layers& layers, std::string_view key, const DirectoryMounts& current);

}  // namespace quillon::config
