// The row codec's packing cores, one for each instruction set it is built for, and the choice
// among them by what the processor reports at run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace artfile {

// One packing core: what rle_encode, rle_packed_size and rle_decode pass to, with their contracts.
struct RowCodecKernels {
  std::size_t (*encode)(const std::uint8_t* row, std::size_t length, std::uint8_t* packed);
  std::size_t (*packed_size)(const std::uint8_t* row, std::size_t length);
  std::size_t (*decode)(const std::uint8_t* packed, std::size_t packed_size, std::uint8_t* row, std::size_t length);
};

struct RowCodecPath {
  const char* name;
  unsigned needs;  // the processor's and the system's features the core uses (codec_dispatch.cpp's bits)
  const RowCodecKernels* kernels;
  // Whether this processor has the instructions the core uses and the system saves their registers.
  bool runs_here() const;
};

// Every core built in, fastest first; the last runs on any processor.
std::span<const RowCodecPath> row_codec_paths();
// The first of row_codec_paths() that runs here, chosen at the first call.
const RowCodecPath& row_codec_chosen_path();

// Each core comes from its own file, compiled with its instruction set's flags (codec_<name>.cpp,
// which includes codec_pack.ipp, codec_unpack.ipp and codec_unpack_row.ipp, and with AVX-512
// codec_unpack_avx512.ipp).
extern const RowCodecKernels PORTABLE_ROW_CODEC;
#if defined(__x86_64__)
extern const RowCodecKernels SSE2_ROW_CODEC;
extern const RowCodecKernels SSSE3_ROW_CODEC;
extern const RowCodecKernels AVX2_ROW_CODEC;
extern const RowCodecKernels AVX512_ROW_CODEC;
#endif

}  // namespace artfile
