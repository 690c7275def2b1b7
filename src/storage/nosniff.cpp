/*
 * Makes every file a storage reports answer its media type from the name's extension: stats from
 * an open file's Stat and from its Readdir are re-wrapped as noSniffFileInfo copies.
 */
#include "storage/nosniff.h"

#include "webdav/mime.h"

namespace quillon::storage {

Result<std::string> noSniffFileInfo::ContentType(webdav::Context&) const {
  std::string type = webdav::TypeByExtension(name);
  if (type.empty()) return std::string("application/octet-stream");
  return type;
}

webdav::FileStatPtr wrapNoSniff(webdav::FileStatPtr stat) {
  // A stat that is already wrapped is handed back as it is, so wrapping twice makes no second
  // copy.
  if (dynamic_cast<const noSniffFileInfo*>(stat.get()) != nullptr) return stat;
  return std::make_shared<const noSniffFileInfo>(*stat);
}

Result<std::vector<webdav::FileStatPtr>> noSniffFile::Readdir(int count) {
  auto entries = wrapped_->Readdir(count);
  if (!entries) return Fail(std::move(entries.error()));
  for (auto& entry : *entries) entry = wrapNoSniff(std::move(entry));
  return entries;
}

Result<webdav::FileStatPtr> noSniffFile::Stat() {
  auto stat = wrapped_->Stat();
  if (!stat) return stat;
  return wrapNoSniff(std::move(*stat));
}

}  // namespace quillon::storage
