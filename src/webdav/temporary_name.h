#pragma once

// Names of the server's own temporary files and trees. They are made beside
// what they will replace (so that a rename can put them in place), are never
// listed, served or accepted from a client, and only a crash leaves one
// behind: ".quillon-", a kind, "-" and twelve random lower-case letters or
// digits, for example ".quillon-put-3k9x0qz1m2ab".

#include <string>
#include <string_view>

namespace quillon::webdav {

// What a temporary is for; part of its name so that a leftover tells its story.
enum class TemporaryKind {
  kPut,   // a PUT body on a file system without unnamed files
  kCopy,  // a COPY destination being built
  kMove,  // a moved resource copied across devices, or moved aside
  kOld,   // a replaced resource waiting to be removed
};

// A fresh base name of the given kind; random, so callers create it exclusively
// and retry on a clash.
std::string TemporaryName(TemporaryKind kind);

// Whether a base name has the form of a temporary's name (any kind).
bool IsTemporaryName(std::string_view base);

// Whether any element of a slash path is a temporary's name.
bool HasTemporaryElement(std::string_view name);

}  // namespace quillon::webdav
