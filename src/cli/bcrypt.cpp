/*
 * Hashes a password with bcrypt through libxcrypt. The cost range and password length are checked
 * first. Then 16 random salt bytes from getrandom become a "$2a$" setting string, and crypt_rn
 * hashes the password against it. Each failure comes back as an error, never as a partial hash.
 */
#include "cli/bcrypt.h"

#include <crypt.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace quillon::cli {

namespace {

// Fills all `n` bytes, calling getrandom again after a short read or an interrupted call.
Status RandomBytes(char* buf, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::getrandom(buf + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return Fail(Error::FromErrno(errno, "getrandom"));
    }
    got += static_cast<std::size_t>(r);
  }
  return {};
}

}  // namespace

Result<std::string> HashPassword(const std::string& password, long long cost) {
  if (cost < kBcryptMinCost) {
    return Fail("given cost cannot be under minimum cost of " + std::to_string(kBcryptMinCost));
  }
  if (cost > kBcryptMaxCost) {
    return Fail("given cost cannot be over maximum cost of " + std::to_string(kBcryptMaxCost));
  }
  if (password.empty()) return Fail("password argument must not be empty");
  // crypt would silently hash only the first 72 bytes.
  if (password.size() > 72) return Fail("bcrypt: password length exceeds 72 bytes");

  char salt[16];
  if (auto st = RandomBytes(salt, sizeof salt); !st) return Fail(st.error());
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (::crypt_gensalt_rn("$2a$", static_cast<unsigned long>(cost), salt, sizeof salt, setting, sizeof setting) ==
      nullptr) {
    return Fail(Error::FromErrno(errno, "bcrypt"));
  }
  auto data = std::make_unique<crypt_data>();
  // crypt_rn expects the crypt_data to start out zeroed.
  std::memset(data.get(), 0, sizeof(crypt_data));
  const char* hash = ::crypt_rn(password.c_str(), setting, data.get(), sizeof(crypt_data));
  // A result starting with '*' is the failure token. errno may be unset in that case, so EINVAL is
  // reported instead.
  if (hash == nullptr || hash[0] == '*') return Fail(Error::FromErrno(errno ? errno : EINVAL, "bcrypt"));
  return std::string(hash);
}

}  // namespace quillon::cli
