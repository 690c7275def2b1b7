#pragma once

// The modular-crypt form of a bcrypt hash: "$2$", "$2a$", "$2b$", "$2y$"...,
// a two-digit cost from 04 to 31, "$", then 22 characters of salt and 31 of
// hash in bcrypt's base-64 alphabet. Only the form is checked; nothing is hashed.

#include <string_view>

#include "common/error.h"

namespace quillon::auth {

inline constexpr int kBcryptMinCost = 4;
inline constexpr int kBcryptMaxCost = 31;
inline constexpr std::size_t kBcryptMinHashSize = 59;

// The cost of a well-formed hash; otherwise a reason such as
// "bcrypt cost 3 is outside allowed range (4,31)".
Result<int> ParseBcryptHash(std::string_view hash);

}  // namespace quillon::auth
