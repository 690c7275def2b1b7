/*
 * Checks ParseBcryptHash against a table of well-formed and malformed bcrypt strings. Each
 * malformed string is paired with a fragment that its error message must contain.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth/bcrypt_hash.h"

namespace quillon::auth {
namespace {

TEST(BcryptHash, Form) {
  // "$2a$10$" is 7 characters, so prefix plus body makes 60. Dropping two body characters gives 58
  // and a "too short" error. Dropping one gives 59 and an error naming 53 as the body length. The
  // "$2$31$" case is also 59 characters, yet it is valid.
  const std::string body(53, 'a');
  struct Case {
    std::string hash;
    // A fragment is enough, since find only needs the words to appear somewhere in the message.
    std::string error;  // a fragment of the reason; empty: valid
  };
  const std::vector<Case> cases = {
      {"$2a$10$" + body, ""},
      {"$2b$04$" + body, ""},
      {"$2$31$" + body, ""},
      {"$2a$10$" + body.substr(2), "too short"},  // 58 characters
      {"$2a$10$" + body.substr(1), "53 characters, not 52"},
      {"x2a$10$" + body, "must start with '$'"},
      {"$3a$10$" + body, "version '3'"},
      {"$2a$03$" + body, "cost 3 is outside allowed range (4,31)"},
      {"$2a$32$" + body, "cost 32 is outside allowed range (4,31)"},
      {"$2a$1x$" + body, "two digits"},
      {"$2a$10$" + body + "a", "53 characters"},
      {"$2a$10$" + body.substr(1) + "!", "invalid character '!'"},
      {"$2a-10$" + body, "after the version"},
  };
  for (const auto& c : cases) {
    auto r = ParseBcryptHash(c.hash);
    if (c.error.empty()) {
      // gtest builds the streamed message only on failure. So r.error() is read only when r
      // unexpectedly holds no value.
      EXPECT_TRUE(r.has_value()) << c.hash << ": " << r.error().message();
    } else {
      // ASSERT stops this test before r.error() would be read from a success value.
      ASSERT_FALSE(r.has_value()) << c.hash;
      EXPECT_NE(r.error().message().find(c.error), std::string::npos) << r.error().message();
    }
  }
}

}  // namespace
}  // namespace quillon::auth
