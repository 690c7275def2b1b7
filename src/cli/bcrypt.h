#pragma once

// The "bcrypt" command's hashing.

#include <string>

#include "common/error.h"

namespace quillon::cli {

inline constexpr int kBcryptMinCost = 4;
inline constexpr int kBcryptMaxCost = 31;
inline constexpr int kBcryptDefaultCost = 10;

// "$2a$<cost>$<salt><hash>", 60 characters, with 16 fresh random salt bytes.
// The cost limits are checked before the password.
Result<std::string> HashPassword(const std::string& password, long long cost);

}  // namespace quillon::cli
