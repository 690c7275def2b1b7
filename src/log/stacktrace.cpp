#include "log/stacktrace.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <string_view>

namespace quillon::log {

namespace {

// backtrace_symbols gives "module(mangled+0x1f) [0xaddr]"; show the demangled
// function and the module.
std::string FormatFrame(std::string_view symbol) {
  auto open = symbol.find('(');
  auto plus = symbol.find('+', open == std::string_view::npos ? 0 : open);
  auto close = symbol.find(')', open == std::string_view::npos ? 0 : open);
  if (open == std::string_view::npos || close == std::string_view::npos) return std::string(symbol);
  std::string module(symbol.substr(0, open));
  std::string offset;
  std::string name;
  if (plus != std::string_view::npos && plus < close) {
    name = std::string(symbol.substr(open + 1, plus - open - 1));
    offset = std::string(symbol.substr(plus, close - plus));
  } else {
    name = std::string(symbol.substr(open + 1, close - open - 1));
  }
  std::string function;
  if (!name.empty()) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    function = (status == 0 && demangled != nullptr) ? demangled : name;
    std::free(demangled);
  } else {
    function = "??";
  }
  return function + "\n\t" + module + offset;
}

}  // namespace

std::string CurrentStacktrace(int skip) {
  constexpr int kMaxFrames = 64;
  void* frames[kMaxFrames];
  int n = ::backtrace(frames, kMaxFrames);
  char** symbols = ::backtrace_symbols(frames, n);
  std::string out;
  for (int i = skip + 1; i < n; ++i) {
    if (!out.empty()) out.push_back('\n');
    out += symbols != nullptr ? FormatFrame(symbols[i]) : std::string("??");
  }
  std::free(symbols);
  return out;
}

}  // namespace quillon::log
