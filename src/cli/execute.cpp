#include "cli/execute.h"

namespace quillon::cli {

int Execute(int, char**) { return 0; }

}  // namespace quillon::cli
