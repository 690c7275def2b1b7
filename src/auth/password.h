#pragma once

// Password verification for Basic authentication: stored passwords are either
// "{bcrypt}" followed by a bcrypt hash, or the password itself. Plain passwords
// are compared in constant time. bcrypt comparisons are slow on purpose, so
// the process runs them on a few threads of its own (one per core) at a lower
// priority, and a request whose comparison gets no turn within kBcryptTurnWait
// is told the server is busy instead of piling up: a flood of wrong passwords
// then costs a bounded share of the machine, and users whose password digest
// is remembered (verifiedDigest) never wait behind it.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

namespace quillon::auth {

inline constexpr std::string_view kBcryptMarker = "{bcrypt}";

// bcrypt reads at most 72 bytes; a longer password would be accepted for any
// text sharing its first 72 bytes, so it never matches.
inline constexpr std::size_t kBcryptMaxPasswordBytes = 72;

// Long enough for a burst of legitimate first logins to get their turn, short
// enough that a flood answers "busy" rather than holding request threads.
inline constexpr std::chrono::seconds kBcryptTurnWait{5};

// One comparison per core: more cannot finish sooner, only starve others.
unsigned maxConcurrentBcrypt();

enum class PasswordCheck {
  kAccepted,
  kRefused,
  // No bcrypt turn came up in time; nothing was decided.
  kBusy,
};

// Compares `given` with a bcrypt hash (without the marker). An unusable hash
// is refused.
PasswordCheck compareBcrypt(std::string_view hash, std::string_view given);

// Checks `given` against a stored password of either form.
PasswordCheck checkStoredPassword(std::string_view stored, std::string_view given);

// Whether `stored` is of the "{bcrypt}" form (the marker is case-sensitive).
bool isBcryptPassword(std::string_view stored);

// Equal sizes compared over every byte; the time does not depend on where two
// texts differ. Different sizes fail at once.
bool constantTimeEquals(std::string_view a, std::string_view b);

using Digest = std::array<unsigned char, 32>;
Digest sha256(std::string_view data);

// The digest of the last password that passed for one user. Read and replaced
// atomically without a lock: a reader sees the old or the new digest whole.
class verifiedDigest {
 public:
  bool matches(const Digest& d) const;
  void remember(const Digest& d);

 private:
  std::atomic<std::shared_ptr<const Digest>> digest_;
};

// How many bcrypt comparisons have run in this process; lets tests show that
// a remembered password costs none.
std::uint64_t bcryptComparisons();

}  // namespace quillon::auth
