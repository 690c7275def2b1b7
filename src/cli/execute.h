#pragma once

namespace quillon::cli {

// Runs the root command with the process arguments and returns the exit status.
int Execute(int argc, char** argv);

}  // namespace quillon::cli
