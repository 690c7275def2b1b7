#include "auth/password.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <semaphore>
#include <string>
#include <thread>

namespace quillon::auth {

namespace {

std::atomic<std::uint64_t> comparisons{0};

std::counting_semaphore<>& bcryptTurns() {
  static std::counting_semaphore<> turns(static_cast<std::ptrdiff_t>(maxConcurrentBcrypt()));
  return turns;
}

}  // namespace

unsigned maxConcurrentBcrypt() { return std::max(1u, std::thread::hardware_concurrency()); }

bool isBcryptPassword(std::string_view stored) { return stored.starts_with(kBcryptMarker); }

bool constantTimeEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

PasswordCheck compareBcrypt(std::string_view hash, std::string_view given) {
  if (given.size() > kBcryptMaxPasswordBytes || given.find('\0') != std::string_view::npos) {
    return PasswordCheck::kRefused;
  }
  if (!bcryptTurns().try_acquire_for(kBcryptTurnWait)) return PasswordCheck::kBusy;
  struct Turn {
    ~Turn() { bcryptTurns().release(); }
  } turn;
  comparisons.fetch_add(1, std::memory_order_relaxed);

  const std::string phrase(given);
  const std::string setting(hash);
  // crypt_data is large (tens of KiB): not for a request thread's stack.
  auto data = std::make_unique<crypt_data>();
  const char* out = ::crypt_rn(phrase.c_str(), setting.c_str(), data.get(), static_cast<int>(sizeof(crypt_data)));
  // A failed hash comes back as null or as a text starting with "*".
  if (out == nullptr || out[0] == '*') return PasswordCheck::kRefused;
  return constantTimeEquals(out, hash) ? PasswordCheck::kAccepted : PasswordCheck::kRefused;
}

PasswordCheck checkStoredPassword(std::string_view stored, std::string_view given) {
  if (isBcryptPassword(stored)) return compareBcrypt(stored.substr(kBcryptMarker.size()), given);
  return constantTimeEquals(stored, given) ? PasswordCheck::kAccepted : PasswordCheck::kRefused;
}

Digest sha256(std::string_view data) {
  Digest d{};
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), d.data(), &size, EVP_sha256(), nullptr);
  return d;
}

bool verifiedDigest::matches(const Digest& d) const {
  auto current = digest_.load(std::memory_order_acquire);
  if (current == nullptr) return false;
  return CRYPTO_memcmp(current->data(), d.data(), d.size()) == 0;
}

void verifiedDigest::remember(const Digest& d) {
  digest_.store(std::make_shared<const Digest>(d), std::memory_order_release);
}

std::uint64_t bcryptComparisons() { return comparisons.load(std::memory_order_relaxed); }

}  // namespace quillon::auth
