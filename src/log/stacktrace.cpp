/*
 * Captures the calling thread's return addresses with backtrace and turns each backtrace_symbols
 * entry into a demangled function line followed by a module line. FormatFrame reports through
 * in_logger whether a frame's function lies in the quillon::log namespace. CurrentStacktrace drops
 * frames only while they lead the stack, so logger frames deeper down are kept.
 */
#include "log/stacktrace.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <string_view>

namespace quillon::log {

namespace {

// backtrace_symbols gives "module(mangled+0x1f) [0xaddr]"; show the demangled
// function and the module.
std::string FormatFrame(std::string_view symbol, bool& in_logger) {
  auto open = symbol.find('(');
  auto plus = symbol.find('+', open == std::string_view::npos ? 0 : open);
  auto close = symbol.find(')', open == std::string_view::npos ? 0 : open);
  in_logger = false;
  // An entry without parentheses is returned unchanged and counts as outside the logger.
  if (open == std::string_view::npos || close == std::string_view::npos) return std::string(symbol);
  std::string module(symbol.substr(0, open));
  std::string offset;
  std::string name;
  if (plus != std::string_view::npos && plus < close) {
    name = std::string(symbol.substr(open + 1, plus - open - 1));
    // Example: "app(name+0x1f) [0x401]" gives module "app", name "name" and offset "+0x1f".
    offset = std::string(symbol.substr(plus, close - plus));
  } else {
    name = std::string(symbol.substr(open + 1, close - open - 1));
  }
  std::string function;
  if (!name.empty()) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    // Demangling fails for plain C names, and then the raw name is kept; the result comes from
    // malloc, hence std::free.
    function = (status == 0 && demangled != nullptr) ? demangled : name;
    std::free(demangled);
  } else {
    function = "??";
  }
  in_logger = function.starts_with("quillon::log::");
  return function + "\n\t" + module + offset;
}

}  // namespace

std::string CurrentStacktrace() {
  constexpr int kMaxFrames = 64;
  void* frames[kMaxFrames];
  int n = ::backtrace(frames, kMaxFrames);
  char** symbols = ::backtrace_symbols(frames, n);
  std::string out;
  // The logger's own frames lead the stack; whatever was inlined, they carry its namespace.
  bool leading = true;
  for (int i = 0; i < n; ++i) {
    bool in_logger = false;
    std::string frame = symbols != nullptr ? FormatFrame(symbols[i], in_logger) : std::string("??");
    // Frame 0 is CurrentStacktrace itself and is always dropped; once a frame outside the logger
    // is kept, leading stays false.
    if (leading && (in_logger || i == 0)) continue;
    leading = false;
    if (!out.empty()) out.push_back('\n');
    out += frame;
  }
  // backtrace_symbols returns one malloc'd block holding every string, so a single free releases
  // it; freeing null does nothing.
  std::free(symbols);
  return out;
}

}  // namespace quillon::log
