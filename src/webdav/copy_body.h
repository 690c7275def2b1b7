#pragma once

// Copying a streamed request body into an open file, shared by the engine's
// PUT and the program's partial updates.

#include <span>

#include "common/error.h"
#include "http/handler.h"
#include "webdav/filesystem.h"

namespace quillon::webdav {

// This thread's scratch buffer for copying bodies: allocated once per thread,
// so a request neither maps nor zero-fills a fresh quarter megabyte.
std::span<char> CopyBuffer();

// Copies `body` to its end into `f` at f's position. The first failure of
// either side comes back; what was written before it stays.
Status CopyBody(http::RequestBody& body, EngineFile& f);

}  // namespace quillon::webdav
