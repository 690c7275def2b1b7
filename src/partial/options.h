#pragma once

// OPTIONS, answered by the program rather than the engine so that clients
// learn about partial updates: the engine's Allow lists with PATCH added where
// a partial update may go (a file, or a missing name it may create), "DAV"
// with "sabredav-partialupdate" and "Accept-Patch".

#include <string_view>

#include "http/handler.h"
#include "webdav/filesystem.h"

namespace quillon::partial {

inline constexpr std::string_view kAllowMissing = "OPTIONS, LOCK, PUT, MKCOL, PATCH";
inline constexpr std::string_view kAllowCollection = "OPTIONS, LOCK, DELETE, PROPPATCH, COPY, MOVE, UNLOCK, PROPFIND";
inline constexpr std::string_view kAllowFile =
    "OPTIONS, LOCK, GET, HEAD, POST, DELETE, PROPPATCH, COPY, MOVE, UNLOCK, PROPFIND, PUT, PATCH";
// Every method the server answers, for "OPTIONS *".
inline constexpr std::string_view kAllowServer =
    "OPTIONS, LOCK, GET, HEAD, POST, DELETE, PROPPATCH, COPY, MOVE, UNLOCK, PROPFIND, PUT, MKCOL, PATCH";

// `storage` is the user's unfiltered storage (a synthetic root and a mount's
// top are collections there); `path` the normalised request path. Any stat
// failure counts as a missing name. Always answers 200 with an empty body.
void handleOptions(http::ResponseWriter& w, const http::Request& r, std::string_view path,
                   webdav::EngineFileSystem& storage);

// "OPTIONS *", which asks about the server rather than a resource (RFC 9110
// section 9.3.7): the same headers with kAllowServer. Always answers 200.
void handleServerOptions(http::ResponseWriter& w);

}  // namespace quillon::partial
