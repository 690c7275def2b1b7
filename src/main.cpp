/*
 * Program entry point; passes the arguments to the command-line layer and returns its exit status.
 */
#include "cli/execute.h"

int main(int argc, char** argv) { return quillon::cli::Execute(argc, argv); }
