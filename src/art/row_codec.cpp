#include "art/row_codec.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "art/row_codec_paths.hpp"

namespace {

bool runs_anywhere() { return true; }

#if defined(__x86_64__)
// __builtin_cpu_supports("avx2") also asks the system whether it saves the wide registers.
bool has_avx2_and_popcnt() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("popcnt") != 0;
}

bool has_ssse3_and_popcnt() {
  __builtin_cpu_init();  // may run before the constructors that would otherwise do it
  return __builtin_cpu_supports("ssse3") != 0 && __builtin_cpu_supports("popcnt") != 0;
}
#endif

// To add a core: its file (as row_codec_ssse3.cpp), its flags in CMakeLists.txt, a row here.
constexpr RowCodecPath PATHS[] = {
#if defined(__x86_64__)
    {"avx2", has_avx2_and_popcnt, &AVX2_ROW_CODEC},
    {"ssse3", has_ssse3_and_popcnt, &SSSE3_ROW_CODEC},
    {"sse2", runs_anywhere, &SSE2_ROW_CODEC},
#endif
    {"portable", runs_anywhere, &PORTABLE_ROW_CODEC},
};

const RowCodecPath& first_path_that_runs_here() {
  for (const RowCodecPath& path : PATHS) {
    if (path.runs_here()) return path;
  }
  return PATHS[std::size(PATHS) - 1];
}

}  // namespace

std::span<const RowCodecPath> row_codec_paths() { return PATHS; }

// Chosen once: the C++ runtime makes the initialisation at the first call thread-safe, and
// nothing changes it after.
const RowCodecPath& row_codec_chosen_path() {
  static const RowCodecPath& chosen = first_path_that_runs_here();
  return chosen;
}

std::size_t rle_encode(const std::uint8_t* row, std::size_t length, std::uint8_t* packed) {
  return row_codec_chosen_path().kernels->encode(row, length, packed);
}

std::size_t rle_packed_size(const std::uint8_t* row, std::size_t length) {
  return row_codec_chosen_path().kernels->packed_size(row, length);
}

std::size_t rle_decode(const std::uint8_t* packed, std::size_t packed_size, std::uint8_t* row, std::size_t length) {
  return row_codec_chosen_path().kernels->decode(packed, packed_size, row, length);
}
