// What a fuzz target does when a property fails: says which one and aborts, so that libFuzzer
// keeps the input and a replay run fails.
#pragma once

#include <cstdio>
#include <cstdlib>

inline void fuzz_check(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property failed: %s\n", property);
  std::abort();
}
