#pragma once

// The normalised target of a request: what every permission check and the
// program's own handlers work on, proven safe to map onto local files.

#include <string>
#include <string_view>

#include "auth/permissions.h"
#include "common/error.h"
#include "http/handler.h"

namespace quillon::handler {

struct request {
  // As received; methods are case-sensitive.
  std::string method;
  // Below the URL prefix, rooted and clean; ends with "/" only for "/" or when
  // the client's path ended with "/", "/." or "/..".
  std::string path;
  // The Destination header's path under the same rules; empty without one.
  std::string destination;
};

// The failures of newRequest, recognisable with Error::Is.
extern const Error errInvalidDestinationHeader;  // "invalid destination header"
extern const Error errInvalidURLPrefix;          // "invalid url prefix"
extern const Error errInvalidDestination;        // "invalid destination"
extern const Error errInvalidPath;               // "invalid path"

// Normalises the request target and the Destination header against the URL
// prefix. The Destination is checked first, so its fault is the one reported.
Result<request> newRequest(const http::Request& r, std::string_view prefix);

// Rooted lexical cleaning that keeps a trailing "/" the client wrote ("a/b/."
// gives "/a/b/"); "" gives "/". The rules clean their paths the same way.
using auth::cleanPath;

// Whether a clean path can stand for a local file name: valid UTF-8, no NUL
// or "\" (another platform's separator), and no Windows alias segment, which
// clients on Windows would take for another file's name.
bool localPath(std::string_view p);

// Whether Windows treats `segment` as another name of some file: a trailing
// "." or space, or the shape of an 8.3 short name ("PROGRA~1", "REPORT~2.TXT").
bool windowsAlias(std::string_view segment);

}  // namespace quillon::handler
