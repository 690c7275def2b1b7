/*
 * Builds and recognises base names made of the prefix, a kind, "-" and twelve alphabet characters.
 * IsTemporaryName accepts exactly that shape, and HasTemporaryElement applies it to each element
 * of a path.
 */
#include "webdav/temporary_name.h"

#include <random>

namespace quillon::webdav {
namespace {

constexpr std::string_view kStart = ".quillon-";
// Indexed by the TemporaryKind value, so this order must follow the enum's.
constexpr std::string_view kKinds[] = {"put", "copy", "move", "old"};
// 36^12 names: a clash between concurrent requests is next to impossible, and
// the exclusive create catches it anyway.
constexpr std::size_t kRandomLength = 12;
constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";

}  // namespace

std::string TemporaryName(TemporaryKind kind) {
  // One generator per thread, seeded once, so concurrent requests share no generator state.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string name(kStart);
  name += kKinds[static_cast<std::size_t>(kind)];
  name += '-';
  for (std::size_t i = 0; i < kRandomLength; ++i) name += kAlphabet[rng() % kAlphabet.size()];
  return name;
}

bool IsTemporaryName(std::string_view base) {
  if (!base.starts_with(kStart)) return false;
  base.remove_prefix(kStart.size());
  for (const std::string_view kind : kKinds) {
    // The exact-length test rejects extra or missing characters after the kind before the alphabet
    // is checked.
    if (base.size() != kind.size() + 1 + kRandomLength || !base.starts_with(kind) || base[kind.size()] != '-') {
      continue;
    }
    const std::string_view rest = base.substr(kind.size() + 1);
    return rest.find_first_not_of(kAlphabet) == std::string_view::npos;
  }
  return false;
}

bool HasTemporaryElement(std::string_view name) {
  // Cheap for the usual name, which holds no ".quillon-" at all.
  for (std::size_t at = name.find(kStart); at != std::string_view::npos; at = name.find(kStart, at + 1)) {
    // A match counts only at the start of an element, and the element runs to the next slash or
    // the end.
    if (at != 0 && name[at - 1] != '/') continue;
    const std::size_t end = name.find('/', at);
    if (IsTemporaryName(name.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at))) {
      return true;
    }
  }
  return false;
}

}  // namespace quillon::webdav
