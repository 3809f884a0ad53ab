// Helpers for the tests of pixconv's own layer: the picture store's state and loads into it.
#pragma once

#include <cstdint>
#include <string>

#include "test_support.hpp"

namespace test_support {

// Everything a load may change, to compare before and after.
struct StoreSnapshot {
  std::int16_t width;
  std::int16_t height;
  Bytes pixels;
  Bytes mask;
  Bytes palette;
  bool operator==(const StoreSnapshot&) const = default;
};
StoreSnapshot snapshot_store();
// Puts a recognisable state into the store: every plane and palette byte set to `fill`.
void fill_store(std::int16_t width, std::int16_t height, std::uint8_t fill);
// Resets the globals of a run: error_count, count_only and byte_count.
void reset_run_state();

// Loads the bytes as a file named in `dir` and returns what report_error printed.
std::string load_bytes(const ScratchDir& dir, const Bytes& file);

}  // namespace test_support
