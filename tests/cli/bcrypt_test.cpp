/*
 * Tests HashPassword by checking its output with the system crypt library's reentrant crypt_rn. It
 * also pins its cost and password-length error messages, including which check runs first.
 */
#include "cli/bcrypt.h"

#include <crypt.h>

#include <gtest/gtest.h>

#include <memory>

namespace quillon::cli {
namespace {

// crypt_rn rehashes the password with the salt and cost embedded in the hash. A correct password
// reproduces the stored string exactly. crypt_data is large, so it lives on the heap.
bool Verifies(const std::string& password, const std::string& hash) {
  auto data = std::make_unique<crypt_data>();
  const char* out = crypt_rn(password.c_str(), hash.c_str(), data.get(), sizeof(crypt_data));
  // A null result is a failure. Otherwise the recomputed string must equal the stored hash byte
  // for byte.
  return out != nullptr && hash == out;
}

TEST(BcryptTest, HashesInVersion2aFormWithFreshSalt) {
  auto a = HashPassword("secret", kBcryptDefaultCost);
  auto b = HashPassword("secret", kBcryptDefaultCost);
  ASSERT_TRUE(a) << a.error().message();
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ(a->size(), 60u);
  EXPECT_TRUE(a->starts_with("$2a$10$")) << *a;
  // Equal inputs give different hashes only because each call draws a new salt.
  EXPECT_NE(*a, *b) << "each hash gets its own salt";
  EXPECT_TRUE(Verifies("secret", *a));
  EXPECT_TRUE(Verifies("secret", *b));
  EXPECT_FALSE(Verifies("Secret", *a));

  auto low = HashPassword("secret", kBcryptMinCost);
  ASSERT_TRUE(low);
  EXPECT_TRUE(low->starts_with("$2a$04$")) << *low;
}

TEST(BcryptTest, RefusesBadCostsBeforeLookingAtThePassword) {
  // Cost is checked before the password. Costs 3, -1 and 32 fail even with an empty password. Cost
  // 31 passes, so the empty-password error appears. 73 bytes exceeds the 72-byte input limit.
  struct Case {
    std::string password;
    long long cost;
    std::string want;
  } cases[] = {
      {"pw", 3, "given cost cannot be under minimum cost of 4"},
      {"", 3, "given cost cannot be under minimum cost of 4"},
      {"pw", -1, "given cost cannot be under minimum cost of 4"},
      {"pw", 32, "given cost cannot be over maximum cost of 31"},
      {"", 32, "given cost cannot be over maximum cost of 31"},
      // The highest cost is allowed; the empty password shows the cost passed.
      {"", 31, "password argument must not be empty"},
      {"", 10, "password argument must not be empty"},
      {std::string(73, 'x'), 4, "bcrypt: password length exceeds 72 bytes"},
  };
  for (const auto& c : cases) {
    auto hash = HashPassword(c.password, c.cost);
    ASSERT_FALSE(hash) << c.cost;
    EXPECT_EQ(hash.error().message(), c.want);
  }
}

TEST(BcryptTest, SeventyTwoBytesAreTheLimit) {
  // Exactly 72 bytes is accepted and still verifies.
  std::string pw(72, 'y');
  auto hash = HashPassword(pw, kBcryptMinCost);
  ASSERT_TRUE(hash) << hash.error().message();
  EXPECT_TRUE(Verifies(pw, *hash));
}

}  // namespace
}  // namespace quillon::cli
