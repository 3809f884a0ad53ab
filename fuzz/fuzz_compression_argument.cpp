// Fuzz target: the input, up to its first zero byte, as the third argument. Its value must be
// what a plain reference of the atoi-like rules gives, and the run must take it exactly when its
// low 16 bits are 0 or 1.
#include <cstdint>
#include <cstdio>
#include <string>

#include "cli/front_end.hpp"
#include "fuzz_check.hpp"

namespace {

constexpr std::uint64_t WRAP = std::uint64_t{1} << 32;

// Spaces and tabs, one sign, decimal digits; 32-bit arithmetic that wraps.
std::int64_t reference_value(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = (value * 10 + static_cast<std::uint64_t>(text[i] - '0')) % WRAP;
  }
  if (negative) value = (WRAP - value) % WRAP;
  const auto as_signed = static_cast<std::int64_t>(value);
  return value >= WRAP / 2 ? as_signed - static_cast<std::int64_t>(WRAP) : as_signed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    std::fflush(stdout);  // the program's messages are not looked at here
    return std::freopen("/dev/null", "w", stdout) != nullptr;
  }();
  fuzz_check(quiet, "/dev/null can be had");
  const std::string argument(reinterpret_cast<const char*>(data), size);
  const std::string text = argument.c_str();  // as far as a command-line argument can go
  const std::int64_t expected = reference_value(text);
  fuzz_check(compression_argument_value(text.c_str()) == expected, "the value follows the rules");

  // With no such input file, a taken argument ends with status 1 and a refused one with 2.
  const bool taken = (expected % 65536 + 65536) % 65536 <= 1;
  const char* const argv[] = {"pixconv", "/nonexistent/in.art", "/nonexistent/out.art", text.c_str()};
  fuzz_check(run_pixconv(4, argv) == (taken ? EXIT_FAILED : EXIT_BAD_USAGE),
             "the argument is taken exactly when its low 16 bits are 0 or 1");
  return 0;
}
