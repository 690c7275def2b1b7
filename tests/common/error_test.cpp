/*
 * Checks the error type's contract. Wrapping puts "outer: " in front of the message but keeps the
 * inner error's identity, kind and numeric code. FromErrno maps system error numbers to kinds and
 * keeps the system's text. Identity is tied to the sentinel object, not to its text, so Is still
 * finds a sentinel under several layers of wrapping.
 */
#include "common/error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace quillon {
namespace {

TEST(ErrorTest, KindsAndIdentitySurviveWrapping) {
  const Error sentinel = Error::Sentinel("directory and directories cannot both be defined");
  // Two wraps build a chain, outermost first. Is must look through both layers to reach the
  // sentinel.
  Error wrapped = Error::Wrap("invalid config", Error::Wrap("invalid user \"bob\"", sentinel));
  EXPECT_EQ(wrapped.message(), "invalid config: invalid user \"bob\": directory and directories cannot both be defined");
  EXPECT_TRUE(wrapped.Is(sentinel));
  EXPECT_FALSE(Error(sentinel.message()).Is(sentinel)) << "same text is not the same error";

  // An error built from a kind alone takes that kind's standard text. Wrapping keeps the kind
  // reachable through both Is and kind().
  Error nf = Error::Wrap("stat /a", Error(ErrorKind::kNotFound));
  EXPECT_TRUE(nf.Is(ErrorKind::kNotFound));
  EXPECT_EQ(nf.kind(), ErrorKind::kNotFound);
  EXPECT_EQ(nf.message(), "stat /a: file does not exist");
}

TEST(ErrorTest, CodeSurvivesWrappingAndKeepsTheInnerMessageAndKind) {
  // WithCode attaches a number without changing the message, so the code never shows in the text.
  // An error with no code reports 0, as the last check shows.
  const Error coded = Error::WithCode(416, Error(ErrorKind::kInvalidArgument, "invalid byte range"));
  EXPECT_EQ(coded.message(), "invalid byte range");
  EXPECT_EQ(coded.code(), 416);
  EXPECT_TRUE(coded.Is(ErrorKind::kInvalidArgument));
  const Error wrapped = Error::Wrap("patch", coded);
  EXPECT_EQ(wrapped.code(), 416);
  EXPECT_EQ(wrapped.message(), "patch: invalid byte range");
  EXPECT_EQ(Error::WithCode(400, wrapped).code(), 400) << "the outermost code wins";
  EXPECT_EQ(Error("plain").code(), 0);
}

TEST(ErrorTest, ErrnoMapsToKindsAndKeepsSystemMessage) {
  struct Case {
    int errnum;
    ErrorKind kind;
  } cases[] = {
      {ENOENT, ErrorKind::kNotFound},         {ENOTDIR, ErrorKind::kNotFound},
      {EEXIST, ErrorKind::kAlreadyExists},    {EACCES, ErrorKind::kPermissionDenied},
      {EPERM, ErrorKind::kPermissionDenied},  {EIO, ErrorKind::kOther},
  };
  for (const auto& c : cases) {
    Error e = Error::FromErrno(c.errnum, "open /x");
    EXPECT_EQ(e.kind(), c.kind) << c.errnum;
    EXPECT_EQ(e.sys_errno(), c.errnum);
    // rfind with start position 0 can only match at index 0, so this is a prefix test: the context
    // must come first, followed by ": ".
    EXPECT_EQ(e.message().rfind("open /x: ", 0), 0u) << e.message();
  }
  // Without a context argument the message is only the system's text for that errno.
  EXPECT_EQ(Error::FromErrno(ENOENT).message(), "No such file or directory");
}

}  // namespace
}  // namespace quillon
