#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "common/error.h"

namespace quillon::cli {

// Runs the root command with the process arguments and returns the exit
// status. A failure is reported twice on standard error: "Error: <message>"
// (with the usage where it helps), then "YYYY/MM/DD HH:MM:SS <message>".
int Execute(int argc, char** argv);

// Parses `args` (without the program name) and runs the chosen command.
// Command output goes to `out`, the "Error: " report and usage to `err`.
Status ExecuteArgs(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace quillon::cli
