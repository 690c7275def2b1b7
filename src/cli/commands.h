#pragma once

// The commands of the program and their flags.

#include "cli/usage.h"

namespace quillon::cli {

const CommandDef& RootCommand();
const CommandDef& BcryptCommand();
const CommandDef& VersionCommand();
const CommandDef& HelpCommand();

}  // namespace quillon::cli
