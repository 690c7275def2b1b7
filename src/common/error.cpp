/*
 * Builds and inspects chained errors. The factory methods fill the kind, errno, code or identity
 * of a single link, and Wrap and WithCode put an existing error behind a new outer link, held by a
 * shared pointer. The accessors kind, sys_errno and code, and both Is overloads, walk the chain
 * from the outermost link inward. Each answers from the first link whose field is set or matches,
 * so a value set on an outer link hides the same field on any inner link.
 */
#include "common/error.h"

#include <atomic>
#include <cerrno>
#include <cstring>

namespace quillon {

std::string_view DefaultMessage(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kNotFound: return "file does not exist";
    case ErrorKind::kInvalidArgument: return "invalid argument";
    case ErrorKind::kAlreadyExists: return "file already exists";
    case ErrorKind::kPermissionDenied: return "permission denied";
    case ErrorKind::kEndOfData: return "EOF";
    case ErrorKind::kConfirmationFailed: return "webdav: confirmation failed";
    case ErrorKind::kLocked: return "webdav: locked";
    case ErrorKind::kBusy: return "webdav: locked by a request in progress";
    case ErrorKind::kNoSuchLock: return "webdav: no such lock";
    case ErrorKind::kForbidden: return "webdav: forbidden";
    case ErrorKind::kNotImplemented: return "not implemented";
    case ErrorKind::kCancelled: return "request cancelled";
    case ErrorKind::kOther: break;
  }
  // kOther falls through the switch to this generic text, as does any value outside the enum.
  return "error";
}

Error::Error(ErrorKind kind) : kind_(kind), message_(DefaultMessage(kind)) {}

Error::Error(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

Error::Error(std::string message) : message_(std::move(message)) {}

Error Error::Wrap(std::string_view prefix, Error inner) {
  // The outer link keeps kind kOther, no errno and no code, so kind(), sys_errno() and code()
  // reach past it to the values of inner.
  Error outer(std::string(prefix) + ": " + inner.message_);
  outer.cause_ = std::make_shared<const Error>(std::move(inner));
  return outer;
}

Error Error::Sentinel(std::string message, ErrorKind kind) {
  // Relaxed ordering is enough because only the uniqueness of each number matters. Starting at 1
  // keeps 0 free to mean "no identity".
  static std::atomic<std::uint64_t> next{1};
  Error e(kind, std::move(message));
  e.identity_ = next.fetch_add(1, std::memory_order_relaxed);
  return e;
}

Error Error::FromErrno(int errnum, std::string_view context) {
  ErrorKind kind = ErrorKind::kOther;
  switch (errnum) {
    case ENOENT:
    case ENOTDIR: kind = ErrorKind::kNotFound; break;
    case EEXIST: kind = ErrorKind::kAlreadyExists; break;
    case EACCES:
    case EPERM: kind = ErrorKind::kPermissionDenied; break;
    case EINVAL: kind = ErrorKind::kInvalidArgument; break;
    default: break;
  }
  char buf[256];
  // GNU strerror_r returns the message, which may or may not live in buf.
  std::string text = strerror_r(errnum, buf, sizeof buf);
  if (!context.empty()) text = std::string(context) + ": " + text;
  Error e(kind, std::move(text));
  e.errno_ = errnum;
  return e;
}

Error Error::WithCode(int code, Error inner) {
  // The message is copied before inner is moved into the cause. code_ sits on the outer link, so
  // code() finds it first.
  Error outer(inner.message_);
  outer.code_ = code;
  outer.cause_ = std::make_shared<const Error>(std::move(inner));
  return outer;
}

ErrorKind Error::kind() const {
  // For example, Wrap("read", Error(kNotFound)) has an outer kind of kOther, so the loop returns
  // kNotFound from the cause.
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    if (e->kind_ != ErrorKind::kOther) return e->kind_;
  }
  return ErrorKind::kOther;
}

int Error::sys_errno() const {
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    if (e->errno_ != 0) return e->errno_;
  }
  return 0;
}

int Error::code() const {
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    if (e->code_ != 0) return e->code_;
  }
  return 0;
}

bool Error::Is(ErrorKind kind) const {
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    if (e->kind_ == kind) return true;
  }
  return false;
}

bool Error::Is(const Error& sentinel) const {
  // Ordinary errors all have identity 0. Without this check, an ordinary error passed as
  // `sentinel` would match any error in the chain.
  if (sentinel.identity_ == 0) return false;
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    if (e->identity_ == sentinel.identity_) return true;
  }
  return false;
}

}  // namespace quillon
