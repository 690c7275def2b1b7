#pragma once

// Log outputs: the standard streams and files.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace quillon::log {

class Sink {
 public:
  virtual ~Sink() = default;
  // Writes all of `data` or fails.
  virtual Status Write(std::string_view data) = 0;
  // Pushes written data to stable storage where that means something.
  virtual Status Sync() = 0;
  // Releases the output; the standard streams stay open.
  virtual void Close() = 0;
};

// Writes to a descriptor it does not own (standard output or error).
std::shared_ptr<Sink> StdoutSink();
std::shared_ptr<Sink> StderrSink();

// Opens one output by name: "stdout", "stderr", an absolute path, a relative
// path, or a "file:" URL. Files are opened for appending and created 0666
// (before the umask) when missing.
Result<std::shared_ptr<Sink>> OpenSink(std::string_view name);

// Opens every output in order. If any fails, the ones that did open are closed
// again and the failures are returned together, each as "open sink %q: %w",
// joined by "; ".
Result<std::vector<std::shared_ptr<Sink>>> OpenSinks(const std::vector<std::string>& names);

}  // namespace quillon::log
