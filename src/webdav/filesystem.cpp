#include "webdav/filesystem.h"

namespace quillon::webdav {

Result<std::string> FileStat::ContentType(Context&) const { return Fail(ErrorKind::kNotImplemented); }

Result<std::string> FileStat::ETag(Context&) const { return Fail(ErrorKind::kNotImplemented); }

Result<std::string> EngineFileSystem::ResolveForReplace(Context&, std::string_view name) { return std::string(name); }

}  // namespace quillon::webdav
