#pragma once

// Errors are values. An Error carries a kind (what a caller may branch on), a
// message, and optionally the error it wraps. Kinds and identities are visible
// through any number of wrappings, so a caller can ask `err.Is(ErrorKind::NotFound)`
// no matter how many layers added context on the way up.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace quillon {

enum class ErrorKind : std::uint8_t {
  kOther = 0,
  // Filesystem kinds.
  kNotFound,
  kInvalidArgument,
  kAlreadyExists,
  kPermissionDenied,
  kEndOfData,
  // Lock-store kinds.
  kConfirmationFailed,
  kLocked,
  // Locked only by requests in progress, which hold their locks for as long
  // as they run: the name is likely free again in a moment.
  kBusy,
  kNoSuchLock,
  kForbidden,
  // Optional hooks with no opinion.
  kNotImplemented,
  // The peer went away or the request was cancelled.
  kCancelled,
};

// The canonical message of a kind ("file does not exist", "EOF", ...).
std::string_view DefaultMessage(ErrorKind kind);

class Error {
 public:
  // An error of `kind` with the kind's canonical message.
  explicit Error(ErrorKind kind);
  Error(ErrorKind kind, std::string message);
  // An error of no particular kind.
  explicit Error(std::string message);

  // "prefix: inner message"; the result reports the kinds and identity of `inner`.
  static Error Wrap(std::string_view prefix, Error inner);
  // An error with a fixed message and a process-unique identity, for errors that
  // callers recognise by identity rather than by kind. Define once, compare with Is.
  static Error Sentinel(std::string message, ErrorKind kind = ErrorKind::kOther);
  // Maps an errno value to a kind (ENOENT/ENOTDIR not-found, EEXIST already-exists,
  // EACCES/EPERM permission-denied, EINVAL invalid-argument) and keeps the system's
  // message, prefixed by `context` ("open /x: No such file or directory") when given.
  static Error FromErrno(int errnum, std::string_view context = {});
  // `inner` with a number attached (an HTTP status, say) that code() finds
  // through any later wrapping; the message stays that of `inner`.
  static Error WithCode(int code, Error inner);

  // The kind of this error, or of the first wrapped error that has one.
  ErrorKind kind() const;
  const std::string& message() const { return message_; }
  // The wrapped error, or nullptr.
  const Error* cause() const { return cause_.get(); }
  // The errno this error came from, looked up through wrapping; 0 if none.
  int sys_errno() const;
  // The code attached by WithCode, looked up through wrapping; 0 if none.
  int code() const;

  bool Is(ErrorKind kind) const;
  // True if this error or any error it wraps has the identity of `sentinel`.
  bool Is(const Error& sentinel) const;

 private:
  ErrorKind kind_ = ErrorKind::kOther;
  int errno_ = 0;
  int code_ = 0;
  std::uint64_t identity_ = 0;
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

template <typename T>
using Result = std::expected<T, Error>;
// The result of an operation that produces nothing but may fail.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Fail(ErrorKind kind) { return std::unexpected<Error>(Error(kind)); }
inline std::unexpected<Error> Fail(ErrorKind kind, std::string message) {
  return std::unexpected<Error>(Error(kind, std::move(message)));
}
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

}  // namespace quillon
