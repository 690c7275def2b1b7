/*
 * Checks that a text has the modular-crypt shape of a bcrypt hash and returns its cost, reading it
 * left to right with a single index: the version digit, an optional minor letter, a two-digit
 * cost, then exactly 53 base-64 characters. Each failed check returns a kInvalidArgument error
 * that names the offending part.
 */
#include "auth/bcrypt_hash.h"

#include <string>

#include "common/quote.h"

namespace quillon::auth {

namespace {

constexpr std::size_t kSaltAndHashSize = 53;

bool IsBcryptBase64(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '/';
}

std::unexpected<Error> Bad(std::string reason) { return Fail(ErrorKind::kInvalidArgument, std::move(reason)); }

}  // namespace

Result<int> ParseBcryptHash(std::string_view hash) {
  // This size check comes first so that the fixed-offset reads below stay inside the text: the
  // shortest accepted form, "$2$" + "04$" + 53 characters, is 59 long.
  if (hash.size() < kBcryptMinHashSize)
    return Bad("bcrypt hash too short: " + std::to_string(hash.size()) + " characters, at least " +
               std::to_string(kBcryptMinHashSize) + " expected");
  if (hash[0] != '$')
    return Bad("bcrypt hash must start with '$', but starts with " + QuoteRune(static_cast<unsigned char>(hash[0])));
  if (hash[1] < '0' || hash[1] > '2')
    return Bad("bcrypt version " + QuoteRune(static_cast<unsigned char>(hash[1])) +
               " is not supported (at most '2')");
  // With a minor letter, as in "$2b$", the '$' after the version moves from index 2 to index 3.
  std::size_t at = 2;
  if (hash[at] != '$') {
    const char minor = hash[at];
    if (!((minor >= 'a' && minor <= 'z') || (minor >= 'A' && minor <= 'Z')))
      return Bad("bcrypt minor version " + QuoteRune(static_cast<unsigned char>(minor)) + " is not a letter");
    ++at;
  }
  if (hash[at] != '$') return Bad("bcrypt hash must have '$' after the version");
  ++at;
  const char d1 = hash[at], d2 = hash[at + 1];
  if (d1 < '0' || d1 > '9' || d2 < '0' || d2 > '9') return Bad("bcrypt cost must be two digits");
  // For "$2b$12$...", d1 is '1' and d2 is '2', giving cost 12.
  const int cost = (d1 - '0') * 10 + (d2 - '0');
  if (cost < kBcryptMinCost || cost > kBcryptMaxCost)
    return Bad("bcrypt cost " + std::to_string(cost) + " is outside allowed range (" + std::to_string(kBcryptMinCost) +
               "," + std::to_string(kBcryptMaxCost) + ")");
  at += 2;
  if (hash[at] != '$') return Bad("bcrypt hash must have '$' after the cost");
  ++at;
  const std::string_view rest = hash.substr(at);
  // The remainder must be exactly 53 characters (22 of salt and 31 of hash); trailing characters
  // are refused, not trimmed.
  if (rest.size() != kSaltAndHashSize)
    return Bad("bcrypt salt and hash must be " + std::to_string(kSaltAndHashSize) + " characters, not " +
               std::to_string(rest.size()));
  for (char c : rest) {
    if (!IsBcryptBase64(c)) return Bad("bcrypt salt and hash hold an invalid character " + QuoteRune(static_cast<unsigned char>(c)));
  }
  return cost;
}

}  // namespace quillon::auth
