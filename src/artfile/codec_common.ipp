// What the row codec's packer and unpacker share: the block of 64 bytes both work in, bit and
// word helpers, and the byte shuffles of SSSE3. Part of each core's unit (codec_<name>.cpp), which
// defines ROW_CODEC_SSE2, ROW_CODEC_SSSE3, ROW_CODEC_AVX2 and ROW_CODEC_AVX512 first.
//
// The codec_*.ipp files keep all they define in an anonymous namespace and call no inline
// function with external linkage (std::min, std::popcount and the like): compiled with a wider
// instruction set in one core, a copy the linker keeps could otherwise reach the other cores and
// fault on processors without those instructions. row_codec_reference.cpp holds the plain byte-at-a-time core that
// the tests compare every core with.
#pragma once

#include <cstring>

#if ROW_CODEC_SSE2
#include <emmintrin.h>
#endif
#if ROW_CODEC_SSSE3
#include <tmmintrin.h>
#endif
#if ROW_CODEC_AVX2 || ROW_CODEC_AVX512
#include <immintrin.h>
#endif

#include "art_format.hpp"
#include "codec_paths.hpp"

namespace {

// The block the packer and the unpacker work in: one bit per byte of a 64-bit mask.
constexpr std::size_t BLOCK = 64;

unsigned count_bits(std::uint64_t bits) { return static_cast<unsigned>(__builtin_popcountll(bits)); }

// Of bits that are not all 0.
unsigned lowest_bit(std::uint64_t bits) { return static_cast<unsigned>(__builtin_ctzll(bits)); }
unsigned highest_bit(std::uint64_t bits) { return 63 - static_cast<unsigned>(__builtin_clzll(bits)); }

std::size_t smaller(std::size_t a, std::size_t b) { return a < b ? a : b; }

// With BMI2 without a branch, which the compiler may otherwise make where the count is 64 or
// less: bzhi keeps all bits for any count from 64 to 255.
std::uint64_t low_bits(std::size_t count) {
#if ROW_CODEC_AVX512
  return _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(count < 255 ? count : 255));
#else
  return count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
#endif
}

[[maybe_unused]] constexpr std::uint64_t TOP_BITS = 0x8080808080808080;

[[maybe_unused]] std::uint64_t load_word(const std::uint8_t* bytes) {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, 8);
  return word;
}

[[maybe_unused]] void store_word(std::uint8_t* bytes, std::uint64_t word) { std::memcpy(bytes, &word, 8); }

// Of a little-endian word whose bytes are 0x80 or 0, bit k is set where byte k is 0x80.
[[maybe_unused]] std::uint64_t gather_top_bits(std::uint64_t top_bits) {
  return ((top_bits >> 7) * 0x0102040810204080) >> 56;
}

#if ROW_CODEC_SSSE3
// The shuffles and masks of eight bytes at a time, by a byte of bits, for the dense packer
// (and `gather` for the unpacker's groups).
//   gather: the bytes whose bit is set, in order, then zeros.
//   spread: for items laid out as values in bytes 0 to 7 and their count bytes in 8 to 15, each
//     value k in order, preceded by its count byte where bit k is set.

//   last: every byte the last of those gathered (0 when none is).
//   first_bits: as many low bits as bits are set.
// places: byte k of group g is 128 + 8 g + k, the place in the block of byte k of the group,
// biased so that places before the block (down to -128) still compare below it.
struct ShuffleTables {
  std::uint8_t gather[256][16];
  std::uint8_t spread[256][16];
  std::uint8_t last[256][16];
  std::uint8_t places[8][16];
  std::uint8_t first_bits[256];
};

constexpr ShuffleTables make_shuffle_tables() {
  ShuffleTables tables{};
  for (unsigned bits = 0; bits < 256; ++bits) {
    unsigned filled = 0;
    for (unsigned k = 0; k < 8; ++k) {
      if ((bits >> k) & 1) tables.gather[bits][filled++] = static_cast<std::uint8_t>(k);
    }
    tables.first_bits[bits] = static_cast<std::uint8_t>((1u << filled) - 1);
    for (unsigned lane = 0; lane < 16; ++lane) {
      tables.last[bits][lane] = static_cast<std::uint8_t>(filled == 0 ? 0x80 : filled - 1);
    }
    while (filled < 16) tables.gather[bits][filled++] = 0x80;
    filled = 0;
    for (unsigned k = 0; k < 8; ++k) {
      if ((bits >> k) & 1) tables.spread[bits][filled++] = static_cast<std::uint8_t>(8 + k);
      tables.spread[bits][filled++] = static_cast<std::uint8_t>(k);
    }
    while (filled < 16) tables.spread[bits][filled++] = 0x80;
  }
  for (std::size_t group = 0; group < 8; ++group) {
    for (unsigned lane = 0; lane < 16; ++lane)
      tables.places[group][lane] = static_cast<std::uint8_t>(128 + 8 * group + lane % 8);
  }
  return tables;
}

alignas(16) constexpr ShuffleTables SHUFFLES = make_shuffle_tables();

__m128i table_row(const std::uint8_t (&row)[16]) { return _mm_load_si128(reinterpret_cast<const __m128i*>(row)); }

#endif

}  // namespace
