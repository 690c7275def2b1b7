#pragma once

// The spool file of a bounded partial update: the body lands here first, so
// that a body of the wrong length is refused before the target is touched.
//
// The file is created exclusively, owner-only, in the system's temporary
// directory under the name "quillon-partial-update-<random decimal>", and its
// name is removed at once: only the open descriptor keeps it, so nothing is
// left behind however the request ends, a crash of the process included.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "common/error.h"
#include "http/handler.h"

namespace quillon::partial {

inline constexpr std::string_view kSpoolPattern = "quillon-partial-update-";

// A spooled body, read from its start like the request body it replaces.
// Closing it (destruction) frees the storage.
class SpoolFile final : public http::RequestBody {
 public:
  explicit SpoolFile(int fd) : fd_(fd) {}
  SpoolFile(const SpoolFile&) = delete;
  SpoolFile& operator=(const SpoolFile&) = delete;
  ~SpoolFile() override;

  Result<std::size_t> Read(std::span<char> buf) override;

 private:
  int fd_;
};

// Copies exactly `length` bytes of `body` into a new spool file and answers it
// rewound. Reads at most length + 1 bytes: a body shorter or longer than
// `length` fails with partialUpdateError 416 "body length does not match byte
// range" without being read to its end. Other failures (the spool cannot be
// created or written, the body breaks off) come back as they are.
// `dir` is where the spool goes; empty for the system's temporary directory.
Result<std::unique_ptr<SpoolFile>> spoolBoundedBody(http::RequestBody& body, std::uint64_t length,
                                                    const std::string& dir = {});

// The system's temporary directory: $TMPDIR when set, else /tmp.
std::string temporaryDirectory();

}  // namespace quillon::partial
