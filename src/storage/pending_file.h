#pragma once

// The pending files of the local storage: a whole-file replacement (PUT, COPY
// of a file) is written to a file without a name (O_TMPFILE), so that nobody
// can list, read or delete it while it is written and a crash leaves nothing
// behind. Commit links it under a temporary name beside the target (through
// /proc/self/fd) and renames that onto the target. Where the file system or
// the process cannot make unnamed files, the file gets its temporary name
// from the start, and a crash may leave it behind (hidden from clients).

#include <string>

#include "webdav/filesystem.h"

namespace quillon::storage {

// A pending file that will replace the local path `target`, with the
// permission bits `perm` (before the process mask). With `noSniff`, its Stat
// answers the content type from the name.
Result<webdav::PendingFilePtr> createPendingFile(const std::string& target, std::uint32_t perm, bool noSniff);

}  // namespace quillon::storage
