// The row codec's packing core, built once for each instruction set by a file that defines
// ROW_CODEC_SSE2, ROW_CODEC_SSSE3, ROW_CODEC_AVX2, ROW_CODEC_AVX512 and ROW_CODEC_KERNELS (the
// name of the RowCodecKernels it defines) and then includes this one.
//
// The core calls no inline function with external linkage (std::min, std::popcount and the like):
// compiled here with wider instruction sets, a copy the linker keeps could otherwise reach the
// other paths and fault on processors without those instructions.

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

// The packing core works on masks with one bit per byte. The packer walks a row in blocks of
// 64 bytes, each independent of the one before but for where the last run ended: the bytes that
// end a run give the count (two popcounts), and the packer writes every run that ends in the
// block either one run at a time without a branch, or, where runs are dense (dithered or
// photographic rows), eight bytes at a time with two byte shuffles: one gathers the run ends,
// the other puts a count byte before each value that needs one. A run through a whole block is
// measured on and packed at once. The unpacker finds where the items start in 64 item bytes at
// once, so that it never waits on one item to find the next; with SSSE3 it expands each group of
// eight item bytes whose values make at most 16 bytes, whatever their runs, by shuffles into one
// store (two groups at a time with AVX2), and stores 16 bytes for each value elsewhere. With
// AVX-512 it takes a whole block at once. Where no run in it is longer than four (most blocks of
// photographs), each item byte gets two output slots and two compress instructions gather the
// filled ones, without a search; else the values and their copies are gathered by compress, the
// copies summed, each output byte's value found by a search over where each starts, 64 bytes a
// masked store that never passes the row's end, at most 254 bytes a block. A run of 16 or more
// where a block would start is filled by itself with two broadcast stores.
// row_codec_reference.cpp holds the plain byte-at-a-time core that the tests compare every path
// with.

namespace {

// The packer's block: one bit per byte of a 64-bit mask.
constexpr std::size_t BLOCK = 64;

struct BlockMasks {
  std::uint64_t run_ends;  // bit k: byte k differs from byte k + 1, so a run ends there
  std::uint64_t high;      // bit k: byte k is 0x80 or above
};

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

void store_word(std::uint8_t* bytes, std::uint64_t word) { std::memcpy(bytes, &word, 8); }

// Of a little-endian word whose bytes are 0x80 or 0, bit k is set where byte k is 0x80.
[[maybe_unused]] std::uint64_t gather_top_bits(std::uint64_t top_bits) {
  return ((top_bits >> 7) * 0x0102040810204080) >> 56;
}

// Bit k: bytes[k] is 0x80 or above, for k below 64.
std::uint64_t top_bits_of_64(const std::uint8_t* bytes) {
  std::uint64_t high = 0;
#if ROW_CODEC_AVX2
  for (std::size_t part = 0; part < 2; ++part) {
    const __m256i chunk = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 32 * part));
    high |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(chunk))) << (32 * part);
  }
#elif ROW_CODEC_SSE2
  for (std::size_t part = 0; part < 4; ++part) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * part));
    high |= static_cast<std::uint64_t>(_mm_movemask_epi8(chunk)) << (16 * part);
  }
#else
  if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
    for (std::size_t part = 0; part < 8; ++part)
      high |= gather_top_bits(load_word(bytes + 8 * part) & TOP_BITS) << (8 * part);
  } else {
    for (unsigned k = 0; k < 64; ++k) high |= std::uint64_t{bytes[k] >= 0x80} << k;
  }
#endif
  return high;
}

// The masks of a block from its bytes and the bytes one place on (`next`, whose byte k is
// bytes[k + 1]) or one place back (then run_ends has bit k set where byte k starts a run).
// Without HIGH, `high` is left 0.
template <bool HIGH>
BlockMasks compare_block(const std::uint8_t* bytes, const std::uint8_t* next) {
  BlockMasks masks{0, 0};
#if ROW_CODEC_AVX2
  for (std::size_t part = 0; part < BLOCK / 32; ++part) {
    const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 32 * part));
    const __m256i other = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(next + 32 * part));
    const auto equal = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(here, other)));
    masks.run_ends |= static_cast<std::uint64_t>(~equal) << (32 * part);
    if constexpr (HIGH) {
      masks.high |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(here))) << (32 * part);
    }
  }
#elif ROW_CODEC_SSE2
  for (std::size_t part = 0; part < BLOCK / 16; ++part) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * part));
    const __m128i other = _mm_loadu_si128(reinterpret_cast<const __m128i*>(next + 16 * part));
    const auto equal = static_cast<std::uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, other)));
    masks.run_ends |= (~equal & 0xFFFF) << (16 * part);
    if constexpr (HIGH) masks.high |= static_cast<std::uint64_t>(_mm_movemask_epi8(here)) << (16 * part);
  }
#else
  if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
    for (std::size_t part = 0; part < BLOCK / 8; ++part) {
      const std::uint64_t here = load_word(bytes + 8 * part);
      const std::uint64_t differs = here ^ load_word(next + 8 * part);
      const std::uint64_t nonzero = (((differs & ~TOP_BITS) + ~TOP_BITS) | differs) & TOP_BITS;
      masks.run_ends |= gather_top_bits(nonzero) << (8 * part);
      if constexpr (HIGH) masks.high |= gather_top_bits(here & TOP_BITS) << (8 * part);
    }
  } else {
    for (std::size_t k = 0; k < BLOCK; ++k) {
      masks.run_ends |= std::uint64_t{bytes[k] != next[k]} << k;
      if constexpr (HIGH) masks.high |= std::uint64_t{bytes[k] >= 0x80} << k;
    }
  }
#endif
  return masks;
}

// Reads bytes[0, BLOCK]: the block and the byte after it.
template <bool HIGH>
BlockMasks block_masks(const std::uint8_t* bytes) {
  return compare_block<HIGH>(bytes, bytes + 1);
}

// The masks of a row's last block, reading bytes[-1, BLOCK) and nothing after it: byte k ends a
// run where byte k + 1 starts one, and the last byte ends one.
template <bool HIGH>
BlockMasks last_block_masks(const std::uint8_t* bytes) {
  BlockMasks masks = compare_block<HIGH>(bytes, bytes - 1);
  masks.run_ends = (masks.run_ends >> 1) | std::uint64_t{1} << (BLOCK - 1);
  return masks;
}

// How long the run at `start` is; its first `known` bytes are already known to be equal.
std::size_t run_length_at(const std::uint8_t* src, std::size_t length, std::size_t start, std::size_t known) {
  const std::uint8_t value = src[start];
  std::size_t end = start + known;
#if ROW_CODEC_SSE2
  const __m128i fill = _mm_set1_epi8(static_cast<char>(value));
  while (length - end >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + end));
    const auto equal = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, fill)));
    if (equal != 0xFFFF) return end + lowest_bit(~equal) - start;
    end += 16;
  }
#endif
  while (end < length && src[end] == value) ++end;
  return end - start;
}

// A run of any length: packets of MAX_RUN from its start, then the rest by the same rule.
template <bool WRITE>
void pack_long_run(std::uint8_t value, std::size_t run, std::uint8_t* packed, std::size_t& size) {
  const std::size_t full_packets = run / MAX_RUN;
  const std::size_t rest = run % MAX_RUN;
  const std::size_t rest_bytes = rest == 0 ? 0 : rest == 1 && value < 0x80 ? 1 : 2;
  if constexpr (WRITE) {
    for (std::size_t packet = 0; packet < full_packets; ++packet) {
      packed[size + 2 * packet] = static_cast<std::uint8_t>(MAX_RUN + RUN_BIAS);
      packed[size + 2 * packet + 1] = value;
    }
    if (rest_bytes == 2) packed[size + 2 * full_packets] = static_cast<std::uint8_t>(rest + RUN_BIAS);
    if (rest_bytes != 0) packed[size + 2 * full_packets + rest_bytes - 1] = value;
  }
  size += 2 * full_packets + rest_bytes;
}

// The packed bytes of the runs that end in a block: two for each run, but one for a single byte
// below 0x80. `first_starts` says whether byte 0 starts a run. No run is longer than MAX_RUN.
std::size_t block_packed_size(const BlockMasks& masks, std::uint64_t first_starts) {
  const std::uint64_t starts = (masks.run_ends << 1) | first_starts;
  return 2 * count_bits(masks.run_ends) - count_bits(starts & masks.run_ends & ~masks.high);
}

// Packs each run that ends in the block, one at a time and without a branch. `last_end` is
// where the last run before them ended, from the block's start (-MAX_RUN to -1). Writes at most
// two bytes for each run.
void pack_block_runs(const std::uint8_t* block, std::uint64_t run_ends, std::ptrdiff_t last_end, std::uint8_t* packed,
                     std::size_t& size_ref) {
  std::size_t size = size_ref;
  while (run_ends != 0) {
    const auto end = static_cast<std::ptrdiff_t>(lowest_bit(run_ends));
    run_ends &= run_ends - 1;
    const auto run = static_cast<std::size_t>(end - last_end);
    last_end = end;
    const std::uint8_t value = block[end];
    const std::size_t pair = static_cast<std::size_t>(run != 1) | static_cast<std::size_t>(value >> 7);
    packed[size] = static_cast<std::uint8_t>(run + RUN_BIAS);
    packed[size + pair] = value;  // over the count byte for a literal
    size += 1 + pair;
  }
  size_ref = size;
}

#if ROW_CODEC_SSSE3
// The shuffles and masks of eight bytes at a time, by a byte of bits, for the dense packer.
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

// The biased place of the last run end before a block, in every byte.
__m128i last_end_before(std::ptrdiff_t last_end) { return _mm_set1_epi8(static_cast<char>(128 + last_end)); }

// Packs the runs that end in the block eight bytes at a time: the run ends are gathered, their
// run lengths are the differences of their places, and the count bytes are spread in where they
// belong. Writes 16 bytes for each eight, at most twice the block's bytes past `size` plus 16.
void pack_block_groups(const std::uint8_t* block, std::uint64_t run_ends, std::ptrdiff_t last_end, std::uint8_t* packed,
                       std::size_t& size_ref) {
  std::size_t size = size_ref;
  const __m128i ones = _mm_set1_epi8(1);
  const __m128i bias = _mm_set1_epi8(static_cast<char>(RUN_BIAS));
  const __m128i all_set = _mm_set1_epi8(-1);
  __m128i end_before = last_end_before(last_end);
  for (std::size_t group = 0; group < 8; ++group) {
    const auto group_ends = static_cast<unsigned>((run_ends >> (8 * group)) & 0xFF);
    const __m128i gather = table_row(SHUFFLES.gather[group_ends]);
    const __m128i values =
        _mm_shuffle_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(block + 8 * group)), gather);
    const __m128i ends = _mm_shuffle_epi8(table_row(SHUFFLES.places[group]), gather);
    const __m128i runs = _mm_sub_epi8(ends, _mm_alignr_epi8(ends, end_before, 15));
    end_before = _mm_max_epu8(end_before, _mm_shuffle_epi8(ends, table_row(SHUFFLES.last[group_ends])));
    const auto literals = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(runs, ones), _mm_cmpgt_epi8(values, all_set))));
    const unsigned counted = ~literals & SHUFFLES.first_bits[group_ends];
    const __m128i laid_out = _mm_unpacklo_epi64(values, _mm_add_epi8(runs, bias));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(packed + size),
                     _mm_shuffle_epi8(laid_out, table_row(SHUFFLES.spread[counted])));
    size += count_bits(group_ends) + count_bits(counted);
  }
  size_ref = size;
}

// Below this many runs in a block the one-run-at-a-time packer is the faster.
constexpr unsigned DENSE_RUNS = 16;
#endif

// Packs the runs that end in a block; `last_end` as for pack_block_runs.
void pack_block(const std::uint8_t* block, std::uint64_t run_ends, std::ptrdiff_t last_end, std::uint8_t* packed,
                std::size_t& size) {
#if ROW_CODEC_SSSE3
  if (count_bits(run_ends) >= DENSE_RUNS) {
    pack_block_groups(block, run_ends, last_end, packed, size);
    return;
  }
#endif
  pack_block_runs(block, run_ends, last_end, packed, size);
}

// Packs (WRITE) or only sizes a whole row, a block at a time. The last block is the row's last
// BLOCK bytes, those already packed left out, where the row is that long; a shorter row is
// packed from a padded copy. Where the last block's packing could write past twice the row's
// length, it is packed into a buffer of its own and copied.
template <bool WRITE>
std::size_t pack_row(const std::uint8_t* row, std::size_t length, std::uint8_t* packed) {
  std::size_t size = 0;
  std::size_t position = 0;
  std::size_t run_start = 0;  // the first byte of the run under way at `position`
  while (length - position > BLOCK) {
    const BlockMasks masks = block_masks<!WRITE>(row + position);
    if (masks.run_ends == 0) {  // the run goes on through the block: measure it and pack it whole
      const std::size_t run = run_length_at(row, length, run_start, position + BLOCK + 1 - run_start);
      pack_long_run<WRITE>(row[run_start], run, packed, size);
      position = run_start + run;
      run_start = position;
      continue;
    }
    // Every run that ends here is at most MAX_RUN long: a longer one would have gone on through
    // a whole block before it.
    if constexpr (WRITE) {
      pack_block(row + position, masks.run_ends, static_cast<std::ptrdiff_t>(run_start - position) - 1, packed, size);
    } else {
      size += block_packed_size(masks, run_start == position);
    }
    run_start = position + highest_bit(masks.run_ends) + 1;
    position += BLOCK;
  }
  if (position == length) return size;
  const std::size_t left = length - position;
  const std::uint8_t* block = row + length - BLOCK;
  const std::size_t first = BLOCK - left;  // where `position` is in the block
  std::uint8_t padded[BLOCK + 1] = {};
  BlockMasks masks{0, 0};
  if (length > BLOCK) {
    masks = last_block_masks<!WRITE>(block);
  } else {
    std::memcpy(padded + first, row, left);
    block = padded;
    masks = block_masks<!WRITE>(padded);
    masks.run_ends |= std::uint64_t{1} << (BLOCK - 1);
  }
  masks.run_ends &= ~low_bits(first);
  masks.high &= ~low_bits(first);
  if constexpr (WRITE) {
    const std::ptrdiff_t last_end = static_cast<std::ptrdiff_t>(run_start - position + first) - 1;
    if (2 * length - size >= 2 * BLOCK + 16) {
      pack_block(block, masks.run_ends, last_end, packed, size);
      return size;
    }
    std::uint8_t staged[2 * BLOCK + 16];
    std::size_t staged_size = 0;
    pack_block(block, masks.run_ends, last_end, staged, staged_size);
    std::memcpy(packed + size, staged, staged_size);
    return size + staged_size;
  } else {
    return size + block_packed_size(masks, std::uint64_t{run_start == position} << first);
  }
}

// Where the items start among 64 bytes, the first of them an item's first byte, from the bits of
// those that are 0x80 or above. A byte after a low byte always starts an item, so in each
// stretch of high bytes count bytes and value bytes alternate from the stretch's first byte on.
// Adding a stretch's first bit clears the stretch: that sorts the stretches by whether they
// start at an even or odd byte. Returns the count bytes; the value bytes are the bits after them.
std::uint64_t count_bytes_of(std::uint64_t high) {
  constexpr std::uint64_t EVEN_BITS = 0x5555555555555555;
  const std::uint64_t firsts = (high & ~(high << 1));
  const std::uint64_t in_odd_stretches = ((high + (firsts & EVEN_BITS)) & high);
  const std::uint64_t in_even_stretches = high & ~in_odd_stretches;
  return ((in_even_stretches & EVEN_BITS) | (in_odd_stretches & ~EVEN_BITS));
}

std::uint64_t count_byte_mask(const std::uint8_t* items) { return count_bytes_of(top_bits_of_64(items)); }

// Writes min(copies, room) bytes of `value` at `row`, room being at least 16; returns how many.
std::size_t fill_long_run(std::uint8_t* row, std::size_t copies, std::size_t room, std::uint64_t fill) {
  const std::size_t kept = smaller(copies, room);
#if ROW_CODEC_SSE2
  const __m128i wide_fill = _mm_set1_epi64x(static_cast<long long>(fill));
  for (std::size_t done = 0; done < kept; done += 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + smaller(done, kept - 16)), wide_fill);
  }
#else
  for (std::size_t done = 0; done < kept; done += 8) store_word(row + smaller(done, kept - 8), fill);
#endif
  return kept;
}

#if ROW_CODEC_SSSE3
// byte k 0xFF where bit k of the index is set, for the run bits of a group of eight item bytes.
struct ByteMasks {
  std::uint64_t of_bits[256];
};

constexpr ByteMasks make_byte_masks() {
  ByteMasks masks{};
  for (unsigned bits = 0; bits < 256; ++bits) {
    for (unsigned k = 0; k < 8; ++k) {
      if ((bits >> k) & 1) masks.of_bits[bits] |= std::uint64_t{0xFF} << (8 * k);
    }
  }
  return masks;
}

alignas(16) constexpr ByteMasks BYTE_MASKS = make_byte_masks();

// How many bytes one group's values may expand to in its 16-byte store: in a pair of groups,
// and alone, where AVX2 stores 32 bytes.
constexpr unsigned GROUP_WINDOW = 16;
constexpr unsigned WIDE_GROUP_WINDOW = ROW_CODEC_AVX2 ? 32 : 16;

__m128i running_sums(__m128i copies) {
  __m128i sums = _mm_adds_epu8(copies, _mm_slli_si128(copies, 1));
  sums = _mm_adds_epu8(sums, _mm_slli_si128(sums, 2));
  return _mm_adds_epu8(sums, _mm_slli_si128(sums, 4));  // saturates: a sum above 255 stays too large
}

// Lane j: the index of the last value that starts at or before byte j, by a binary search over
// where each of the eight starts. Those places never decrease: past the last value `copies` is
// 0, so its place starts at the total, and no byte before the total takes it.
[[maybe_unused]] __m128i value_of_each_byte(__m128i starts) {
  const __m128i places = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  __m128i index =
      _mm_andnot_si128(_mm_cmpgt_epi8(_mm_shuffle_epi8(starts, _mm_set1_epi8(4)), places), _mm_set1_epi8(4));
  for (const char step : {char{2}, char{1}}) {
    const __m128i probe = _mm_shuffle_epi8(starts, _mm_add_epi8(index, _mm_set1_epi8(step)));
    index = _mm_add_epi8(index, _mm_andnot_si128(_mm_cmpgt_epi8(probe, places), _mm_set1_epi8(step)));
  }
  return index;
}

#if ROW_CODEC_AVX2
// The search's steps, 4, 2 and 1 in every byte.
struct SearchSteps {
  std::uint8_t bytes[3][32];
};

constexpr SearchSteps make_search_steps() {
  SearchSteps steps{};
  for (unsigned k = 0; k < 32; ++k) {
    steps.bytes[0][k] = 4;
    steps.bytes[1][k] = 2;
    steps.bytes[2][k] = 1;
  }
  return steps;
}

alignas(32) constexpr SearchSteps SEARCH_STEPS = make_search_steps();

__m256i search_step(std::size_t step) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(SEARCH_STEPS.bytes[step]));
}

// value_of_each_byte for 32 bytes at `places` from where their values' starts count, in each
// lane by that lane's starts.
__m256i value_of_each_byte(__m256i starts, __m256i places) {
  __m256i index =
      _mm256_andnot_si256(_mm256_cmpgt_epi8(_mm256_shuffle_epi8(starts, search_step(0)), places), search_step(0));
  for (std::size_t step = 1; step < 3; ++step) {
    const __m256i probe = _mm256_shuffle_epi8(starts, _mm256_add_epi8(index, search_step(step)));
    index = _mm256_add_epi8(index, _mm256_andnot_si256(_mm256_cmpgt_epi8(probe, places), search_step(step)));
  }
  return index;
}
#endif

// Unpacks the eight item bytes of `group` (the byte before it readable unless `first`) with
// one 16-byte store when their values expand to at most 16 bytes, and returns true; else writes
// nothing and returns false. `values` and `runs` are the group's bits of the value bytes and of
// the values that follow a count byte.
bool expand_group(const std::uint8_t* group, bool first, unsigned values, unsigned runs, std::size_t room,
                  std::uint8_t* row, std::size_t& out) {
  const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(group));
  const __m128i before =
      first ? _mm_slli_si128(bytes, 1) : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(group - 1));
  const __m128i run_bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&BYTE_MASKS.of_bits[runs]));
  const __m128i extra = _mm_and_si128(run_bytes, _mm_sub_epi8(before, _mm_set1_epi8(static_cast<char>(0x80))));
  const __m128i gather = table_row(SHUFFLES.gather[values]);
  const __m128i copies = _mm_shuffle_epi8(_mm_add_epi8(extra, _mm_set1_epi8(1)), gather);
  const __m128i ends = running_sums(copies);
  const auto total = static_cast<std::size_t>(static_cast<std::uint64_t>(_mm_cvtsi128_si64(ends)) >> 56);
  if (total > WIDE_GROUP_WINDOW || total > room) return false;
  const __m128i starts = _mm_sub_epi8(ends, copies);
  const __m128i values_in_order = _mm_shuffle_epi8(bytes, gather);
#if ROW_CODEC_AVX2
  // Both lanes hold the eight starts and values, so that the in-lane shuffles reach them.
  const __m256i places = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                          22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
  const __m256i index = value_of_each_byte(_mm256_broadcastsi128_si256(starts), places);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + out),
                      _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(values_in_order), index));
#else
  _mm_storeu_si128(reinterpret_cast<__m128i*>(row + out),
                   _mm_shuffle_epi8(values_in_order, value_of_each_byte(starts)));
#endif
  out += total;
  return true;
}
#endif

#if ROW_CODEC_AVX2
__m256i two_lanes(__m128i low, __m128i high) { return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1); }

// Sixteen item bytes as two groups of eight, the first in the low 128-bit lane.
__m256i group_pair(__m128i both) {
  return _mm256_permute4x64_epi64(_mm256_castsi128_si256(both), 0x50);  // qwords 0, 0, 1, 1
}

__m128i load_16(const std::uint8_t* bytes) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)); }

// expand_group for the two groups at `pair`, one in each lane, with a 16-byte store each; both
// or neither. `values` and `runs` hold sixteen bits.
bool expand_group_pair(const std::uint8_t* pair, bool first, unsigned values, unsigned runs, std::size_t room,
                       std::uint8_t* row, std::size_t& out) {
  const __m128i both = load_16(pair);
  const __m256i bytes = group_pair(both);
  const __m256i before = group_pair(first ? _mm_slli_si128(both, 1) : load_16(pair - 1));
  const __m256i run_bytes =
      two_lanes(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&BYTE_MASKS.of_bits[runs & 0xFF])),
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&BYTE_MASKS.of_bits[runs >> 8])));
  const __m256i extra = _mm256_and_si256(run_bytes, _mm256_sub_epi8(before, _mm256_set1_epi8(static_cast<char>(0x80))));
  const __m256i gather = two_lanes(table_row(SHUFFLES.gather[values & 0xFF]), table_row(SHUFFLES.gather[values >> 8]));
  const __m256i copies = _mm256_shuffle_epi8(_mm256_add_epi8(extra, _mm256_set1_epi8(1)), gather);
  __m256i ends = _mm256_adds_epu8(copies, _mm256_slli_si256(copies, 1));
  ends = _mm256_adds_epu8(ends, _mm256_slli_si256(ends, 2));
  ends = _mm256_adds_epu8(ends, _mm256_slli_si256(ends, 4));
  const __m128i ends_low = _mm256_castsi256_si128(ends);
  const __m128i ends_high = _mm256_extracti128_si256(ends, 1);
  const auto first_total = static_cast<std::size_t>(static_cast<std::uint64_t>(_mm_cvtsi128_si64(ends_low)) >> 56);
  const auto second_total = static_cast<std::size_t>(static_cast<std::uint64_t>(_mm_cvtsi128_si64(ends_high)) >> 56);
  if (first_total > GROUP_WINDOW || second_total > GROUP_WINDOW || first_total + second_total > room) return false;
  const __m256i starts = _mm256_sub_epi8(ends, copies);
  const __m256i places = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7,
                                          8, 9, 10, 11, 12, 13, 14, 15);
  const __m256i index = value_of_each_byte(starts, places);
  const __m256i expanded = _mm256_shuffle_epi8(_mm256_shuffle_epi8(bytes, gather), index);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(row + out), _mm256_castsi256_si128(expanded));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(row + out + first_total), _mm256_extracti128_si256(expanded, 1));
  out += first_total + second_total;
  return true;
}
#endif

// The groups of eight item bytes that one step of unpack_block expands with shuffles.
#if ROW_CODEC_AVX2
constexpr std::size_t GROUPS_AT_ONCE = 2;
#else
constexpr std::size_t GROUPS_AT_ONCE = 1;
#endif

// The most one step of unpack_block stores past `out`: with AVX2 two 16-byte stores, the second
// at most 16 bytes on, or one of 32 bytes; else one 16-byte store.
constexpr std::size_t STEP_STORE = ROW_CODEC_AVX2 ? 32 : 16;

// `count` bits of `bits` from bit `first` on, as the low bits.
[[maybe_unused]] unsigned bits_at(std::uint64_t bits, std::size_t first, std::size_t count) {
  return static_cast<unsigned>((bits >> first) & ((std::uint64_t{1} << count) - 1));
}

// Where unpacked bytes go: row[out, length) is still to fill, and every store stays below
// row[capacity], which is at least `length`. Stores past `length` below `capacity` are allowed
// (a staging buffer's spare room); past `length` nothing is kept.
struct UnpackTarget {
  std::uint8_t* row;
  std::size_t out;
  std::size_t length;
  std::size_t capacity;
};

// Whether another step may run: bytes are still wanted and a step's stores fit.
bool step_fits(const UnpackTarget& target) {
  return target.out < target.length && target.capacity - target.out >= STEP_STORE;
}

// Unpacks the values among `value_bytes` of `block` one at a time, each with 16-byte stores,
// while step_fits. Returns false, with `resume` where the next item starts, once it does not.
bool unpack_items(const std::uint8_t* block, std::uint64_t value_bytes, std::uint64_t after_counts,
                  UnpackTarget& target, std::size_t& resume) {
  for (std::uint64_t remaining = value_bytes; remaining != 0; remaining &= remaining - 1) {
    const std::size_t place = lowest_bit(remaining);
    const auto is_run = static_cast<unsigned>((after_counts >> place) & 1);
    const std::uint64_t fill = block[place] * 0x0101010101010101u;
    // The byte before a run's value is its count byte; a literal reads itself and is unused.
    const std::size_t copies = 1 + ((block[place - is_run] - std::size_t{128}) & (0 - std::size_t{is_run}));
    std::uint8_t* at = target.row + target.out;
    store_word(at, fill);
    store_word(at + 8, fill);
    target.out += copies <= 16 ? copies : fill_long_run(at, copies, target.capacity - target.out, fill);
    if (!step_fits(target)) {
      resume = place + 1;
      return false;
    }
  }
  return true;
}

// Unpacks the items of the 64 bytes at `block` (80 readable, the first an item's first byte)
// while step_fits; `first` when nothing before `block` may be read. Works by the bytes that give
// values: a literal, or the byte after a count byte. With SSSE3 a group of eight item bytes
// whose values make at most 16 bytes, all within the row, is expanded by shuffles into one
// store, else value by value. Returns where the next item starts, from `block`: a count byte in
// the last place is left for the next block with its value.
[[gnu::always_inline]] inline std::size_t unpack_steps(const std::uint8_t* block, [[maybe_unused]] bool first,
                                                       UnpackTarget& target) {
  const std::uint64_t count_bytes = count_byte_mask(block);
  const std::uint64_t value_bytes = ~count_bytes;
  const std::uint64_t after_counts = count_bytes << 1;
  constexpr std::size_t STEP = 8 * GROUPS_AT_ONCE;
  // Where a step that ends at `end` has left the items: a count byte in its last place goes
  // with the next step.
  [[maybe_unused]] const auto resume_after = [count_bytes](std::size_t end) {
    return end - static_cast<std::size_t>((count_bytes >> (end - 1)) & 1);
  };
  for (std::size_t place = 0; place < BLOCK; place += STEP) {
#if ROW_CODEC_AVX2
    if (expand_group_pair(block + place, first && place == 0, bits_at(value_bytes, place, STEP),
                          bits_at(after_counts, place, STEP), target.length - target.out, target.row, target.out)) {
      if (!step_fits(target)) return resume_after(place + STEP);
      continue;
    }
#endif
    // Group by group: one whose values expand to 16 bytes or fewer by shuffles, else value by value.
    for (std::size_t group = place; group < place + STEP; group += 8) {
#if ROW_CODEC_SSSE3
      if (expand_group(block + group, first && group == 0, bits_at(value_bytes, group, 8),
                       bits_at(after_counts, group, 8), target.length - target.out, target.row, target.out)) {
        if (!step_fits(target)) return resume_after(group + 8);
        continue;
      }
#endif
      std::size_t resume = 0;
      if (!unpack_items(block, value_bytes & (std::uint64_t{0xFF} << group), after_counts, target, resume)) {
        return resume;
      }
    }
  }
  // The top bit is 0 or 1, so the narrowing to size_t (32 bits on wasm) is exact.
  return 64 - static_cast<std::size_t>(count_bytes >> 63);
}

// unpack_steps on a copy of the target that lives in registers: through the reference, every
// store into the row would make the compiler load `out` again.
std::size_t unpack_block(const std::uint8_t* block, bool first, UnpackTarget& target) {
  UnpackTarget local = target;
  const std::size_t consumed = unpack_steps(block, first, local);
  target.out = local.out;
  return consumed;
}

#if ROW_CODEC_AVX512
// The AVX-512 unpacker's constants: where byte j of a 64-byte register comes from in a move of
// its bytes one place up or down, each byte's own place, and the two places of each
// of the first and of the last 32 bytes side by side, and the four places of each quarter's bytes.
struct WideTables {
  std::uint8_t moved_up[64];
  std::uint8_t moved_down[64];
  std::uint8_t places[64];
  std::uint8_t doubled_low[64];
  std::uint8_t doubled_high[64];
  std::uint8_t quadrupled[4][64];          // the four places of each of item bytes 16g to 16g + 15
  std::uint8_t moved_down_by_step[5][64];  // byte j comes from j + 16, j + 8, j + 4, j + 2, j + 1
};

constexpr WideTables make_wide_tables() {
  WideTables tables{};
  for (unsigned j = 0; j < 64; ++j) {
    tables.moved_up[j] = static_cast<std::uint8_t>((j - 1) & 63);
    tables.moved_down[j] = static_cast<std::uint8_t>((j + 1) & 63);
    tables.places[j] = static_cast<std::uint8_t>(j);
    tables.doubled_low[j] = static_cast<std::uint8_t>(j / 2);
    tables.doubled_high[j] = static_cast<std::uint8_t>(32 + j / 2);
    for (unsigned g = 0; g < 4; ++g) tables.quadrupled[g][j] = static_cast<std::uint8_t>(16 * g + j / 4);
    for (unsigned s = 0; s < 5; ++s) tables.moved_down_by_step[s][j] = static_cast<std::uint8_t>((j + (16u >> s)) & 63);
  }
  return tables;
}

alignas(64) constexpr WideTables WIDE = make_wide_tables();

__m512i wide_row(const std::uint8_t (&row)[64]) { return _mm512_load_si512(row); }

__m512i every_byte(std::size_t value) { return _mm512_set1_epi8(static_cast<char>(value)); }

// Byte j: bytes[index[j] % 64]. The zero-masking forms with every lane kept, here and below, are
// the plain instructions: g++ 12 warns falsely of the undefined source in the unmasked ones.
__m512i permute_64(__m512i index, __m512i bytes) { return _mm512_maskz_permutexvar_epi8(~__mmask64{0}, index, bytes); }

// Byte k: the sum of bytes 0 to k, saturating at 255. Within each 8 bytes by shifts of their
// 64-bit lane, then the lanes' totals carried up by moves of whole lanes: shifts and lane moves
// take less time than byte permutes, and need no masks.
__m512i running_sums_64(__m512i bytes) {
  for (unsigned bits = 8; bits <= 32; bits *= 2)
    bytes = _mm512_adds_epu8(bytes, _mm512_maskz_slli_epi64(0xFF, bytes, bits));
  const __m512i zero = _mm512_setzero_si512();
  const __m512i last_of_each_lane =
      _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_setr_epi8(7, 7, 7, 7, 7, 7, 7, 7, 15, 15, 15, 15, 15, 15, 15, 15));
  // Each lane's total in all its bytes, moved one lane up: the total of the lane before.
  __m512i before = _mm512_maskz_alignr_epi64(0xFF, _mm512_shuffle_epi8(bytes, last_of_each_lane), zero, 7);
  before = _mm512_adds_epu8(before, _mm512_maskz_alignr_epi64(0xFF, before, zero, 7));
  before = _mm512_adds_epu8(before, _mm512_maskz_alignr_epi64(0xFF, before, zero, 6));
  before = _mm512_adds_epu8(before, _mm512_maskz_alignr_epi64(0xFF, before, zero, 4));
  return _mm512_adds_epu8(bytes, before);
}

// Where each of 64 values starts (never decreasing, the first at 0), laid out for a binary search
// over them: after the first step, which compares with the start of value 32, the search at index
// i looks at the start of value i + step, for steps 16 to 1. Made once a block, so that each
// window's steps are a permute, a compare and an add, with no add before the permute.
struct SearchedStarts {
  __m512i value_32;  // in every byte
  __m512i ahead[5];  // byte i: the start of value i + 16, i + 8, i + 4, i + 2, i + 1
};

SearchedStarts searched_starts(__m512i starts) {
  SearchedStarts searched{};
  searched.value_32 = permute_64(every_byte(32), starts);
  for (unsigned s = 0; s < 5; ++s) searched.ahead[s] = permute_64(wide_row(WIDE.moved_down_by_step[s]), starts);
  return searched;
}

// Byte j: the last of 64 values that starts at or before output byte `places`[j] (at most 255).
// Past step s the index is a multiple of 2 x step, so index + step stays below 64.
__m512i value_of_each_of_64_bytes(const SearchedStarts& searched, __m512i places) {
  __m512i index = _mm512_maskz_mov_epi8(_mm512_cmple_epu8_mask(searched.value_32, places), every_byte(32));
  for (unsigned s = 0; s < 5; ++s) {
    const __mmask64 reached = _mm512_cmple_epu8_mask(permute_64(index, searched.ahead[s]), places);
    index = _mm512_mask_add_epi8(index, reached, index, every_byte(std::size_t{16} >> s));
  }
  return index;
}

// The sum of 64 bytes.
std::size_t sum_of_bytes(__m512i bytes) {
  const __m512i eights = _mm512_sad_epu8(bytes, _mm512_setzero_si512());
  const __m256i fours = _mm256_add_epi64(_mm512_maskz_extracti64x4_epi64(0xF, eights, 0),
                                         _mm512_maskz_extracti64x4_epi64(0xF, eights, 1));
  const __m128i twos = _mm_add_epi64(_mm256_castsi256_si128(fours), _mm256_extracti128_si256(fours, 1));
  return static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_add_epi64(twos, _mm_unpackhi_epi64(twos, twos))));
}

// Stores the bytes of `at`[window, kept) from the values and their starts, or nothing where
// the window is at or past `kept`.
void store_window(const SearchedStarts& searched, __m512i values, std::size_t window, std::size_t kept,
                  std::uint8_t* at) {
  // Window 192's last place is 255: never stored, as a block keeps at most 254 bytes.
  const __m512i places = _mm512_add_epi8(wide_row(WIDE.places), every_byte(window));
  const __m512i index = value_of_each_of_64_bytes(searched, places);
  const std::size_t in_window = kept > window ? smaller(64, kept - window) : 0;
  _mm512_mask_storeu_epi8(at + window, low_bits(in_window), permute_64(index, values));
}

// Up to 64 item bytes, the first an item's first byte, and where their items are.
struct ItemBlock {
  __m512i bytes;              // zero past those available
  std::uint64_t count_bytes;  // of the items used
  std::size_t used;           // the bytes of whole items: a count byte in the last place is left out
  std::uint64_t long_runs;    // the count bytes of runs longer than SHORT_RUN
  std::uint64_t longer_runs;  // the count bytes of runs longer than MEDIUM_RUN
};

// The longest run whose copies expand_short_runs holds: two for each of its two item bytes.
constexpr unsigned SHORT_RUN = 4;
// The longest run whose copies expand_medium_runs holds: four for each of its two item bytes.
constexpr unsigned MEDIUM_RUN = 8;

// Reads the `available` bytes at `items_at` (1 to 64) and nothing past them.
ItemBlock load_item_block(const std::uint8_t* items_at, std::size_t available) {
  const __m512i bytes =
      available == 64 ? _mm512_loadu_si512(items_at) : _mm512_maskz_loadu_epi8(low_bits(available), items_at);
  const std::uint64_t count_bytes = count_bytes_of(_mm512_movepi8_mask(bytes));
  // A count byte in the last place has its value past them: it is left for later.
  const std::size_t used = available - static_cast<std::size_t>((count_bytes >> (available - 1)) & 1);
  const std::uint64_t longer = _mm512_cmpgt_epu8_mask(bytes, every_byte(RUN_BIAS + SHORT_RUN));
  const std::uint64_t much_longer = _mm512_cmpgt_epu8_mask(bytes, every_byte(RUN_BIAS + MEDIUM_RUN));
  const std::uint64_t whole_items = count_bytes & low_bits(used);
  return {bytes, whole_items, used, whole_items & longer, whole_items & much_longer};
}

// Unpacks the items of `block` (at least one) with masked stores that stay inside the row: the
// values are gathered by compress, the copies of each summed, and every output byte finds its
// value by a search over where each starts, 64 bytes a store. Where the values make 255 bytes or
// more, only those that end below 255 are taken. Returns how many item bytes it used.
std::size_t expand_items(const ItemBlock& block, UnpackTarget& target) {
  const __m512i items = block.bytes;
  const std::uint64_t count_bytes = block.count_bytes;
  const std::size_t used = block.used;
  const std::uint64_t value_bytes = ~count_bytes & low_bits(used);
  // A literal gives one copy; the value after a count byte, the count less RUN_BIAS.
  const __m512i before = permute_64(wide_row(WIDE.moved_up), items);
  const __m512i copies_of_each =
      _mm512_mask_sub_epi8(_mm512_maskz_mov_epi8(value_bytes, every_byte(1)), count_bytes << 1, before,
                           every_byte(static_cast<std::size_t>(RUN_BIAS)));
  // The total, exact, by sums of eight bytes: known early, and the same bytes the search uses.
  const std::size_t all_copies = sum_of_bytes(copies_of_each);
  const std::size_t room = target.length - target.out;
  const __m512i copies = _mm512_maskz_compress_epi8(value_bytes, copies_of_each);
  const __m512i values = _mm512_maskz_compress_epi8(value_bytes, items);
  const __m512i ends = running_sums_64(copies);
  // Past the last value the copies are 0, so its start is the total there too.
  __m512i starts = _mm512_sub_epi8(ends, copies);
  std::size_t total = all_copies;
  std::size_t taken_items = used;
  if (all_copies >= 255) {
    // The running sums saturate at 255: the values that end below it are taken, the rest left
    // for the next block, their starts put past all of them so that the search never finds them.
    const __mmask64 exact = _mm512_cmplt_epu8_mask(ends, every_byte(255));
    starts = _mm512_mask_mov_epi8(every_byte(255), exact, starts);
    total = sum_of_bytes(_mm512_maskz_mov_epi8(exact, copies));
    taken_items = lowest_bit(_pdep_u64(std::uint64_t{1} << (count_bits(exact) - 1), value_bytes)) + 1;
  }
  const std::size_t kept = smaller(total, room);
  const SearchedStarts searched = searched_starts(starts);
  for (std::size_t window = 0; window < kept; window += 64) {
    store_window(searched, values, window, kept, target.row + target.out);
  }
  target.out += kept;
  if (total <= room) return taken_items;
  // The row ends in the last value that starts before its end: the items up to it are used.
  const unsigned last = count_bits(_mm512_cmple_epu8_mask(starts, every_byte(room - 1))) - 1;
  return lowest_bit(_pdep_u64(std::uint64_t{1} << last, value_bytes)) + 1;
}

// Even bits from `first`, odd bits from `second`, the low 32 bits of each.
std::uint64_t interleave_bits(std::uint64_t first, std::uint64_t second) {
  constexpr std::uint64_t EVEN_BITS = 0x5555555555555555;
  return _pdep_u64(first, EVEN_BITS) | _pdep_u64(second, ~EVEN_BITS);
}

// 64 item bytes without a run longer than SHORT_RUN as a stream of output bytes, in two
// registers: each item byte has two slots, and the stream is the filled slots in order. A literal
// fills its first slot; a count byte holds its run's value and fills one slot, or both for two
// copies or more; the value byte fills the third and fourth copies. Bit k of `low` is slot k of
// item bytes 0 to 31, of `high` slot k of item bytes 32 to 63.
struct OutputSlots {
  std::uint64_t low;
  std::uint64_t high;
  std::size_t low_bytes;  // the slots filled in `low`
  std::size_t bytes;
};

// `items` masks the item bytes taken, `count_bytes` the count bytes among them.
OutputSlots output_slots(__m512i block, std::uint64_t items, std::uint64_t count_bytes) {
  const std::uint64_t two_or_more = count_bytes & _mm512_cmpge_epu8_mask(block, every_byte(RUN_BIAS + 2));
  const std::uint64_t three_or_more = count_bytes & _mm512_cmpge_epu8_mask(block, every_byte(RUN_BIAS + 3));
  const std::uint64_t four = count_bytes & _mm512_cmpeq_epi8_mask(block, every_byte(RUN_BIAS + SHORT_RUN));
  const std::uint64_t literals = items & ~count_bytes & ~(count_bytes << 1);
  const std::uint64_t first = literals | count_bytes | three_or_more << 1;
  const std::uint64_t second = two_or_more | four << 1;
  const std::uint64_t low = interleave_bits(first, second);
  const std::uint64_t high = interleave_bits(first >> 32, second >> 32);
  const std::size_t low_bytes = count_bits(low);
  return {low, high, low_bytes, low_bytes + count_bits(high)};
}

// The item bytes up to the item that gives stream byte `place`; a count byte goes with its value.
std::size_t items_through(const OutputSlots& slots, std::uint64_t count_bytes, std::size_t place) {
  const std::size_t slot = place < slots.low_bytes
                               ? lowest_bit(_pdep_u64(std::uint64_t{1} << place, slots.low))
                               : 64 + lowest_bit(_pdep_u64(std::uint64_t{1} << (place - slots.low_bytes), slots.high));
  const std::size_t item = slot / 2;
  return item + 1 + static_cast<std::size_t>((count_bytes >> item) & 1);
}

// Unpacks the items of `block` (at least one) where none is a run longer than SHORT_RUN, nearly
// always so in photographs: each count byte takes its value's place, each item byte is doubled
// into its two slots, and two compress instructions gather the filled ones in order, for two
// stores. Returns how many item bytes it used.
std::size_t expand_short_runs(const ItemBlock& block, UnpackTarget& target) {
  const std::uint64_t count_bytes = block.count_bytes;
  const std::size_t used = block.used;
  const OutputSlots slots = output_slots(block.bytes, low_bits(used), count_bytes);
  const __m512i values = _mm512_mask_permutexvar_epi8(block.bytes, count_bytes, wide_row(WIDE.moved_down), block.bytes);
  const __m512i low = _mm512_maskz_compress_epi8(slots.low, permute_64(wide_row(WIDE.doubled_low), values));
  const __m512i high = _mm512_maskz_compress_epi8(slots.high, permute_64(wide_row(WIDE.doubled_high), values));
  // Stored without a branch on the row's end, whose place in a row's last block the processor
  // cannot foresee: masks keep the stores in the row.
  const std::size_t room = target.length - target.out;
  const std::size_t high_room = room > slots.low_bytes ? room - slots.low_bytes : 0;
  _mm512_mask_storeu_epi8(target.row + target.out, low_bits(room), low);
  // The high half goes after the low one, or to the row's end, storing nothing, where none fits.
  _mm512_mask_storeu_epi8(target.row + target.length - high_room, low_bits(high_room), high);
  // Where the row ends in the block: found in every block, for the same reason.
  const bool row_ends = slots.bytes >= room;
  const std::size_t items_to_end = items_through(slots, count_bytes, (row_ends ? room : slots.bytes) - 1);
  target.out += row_ends ? room : slots.bytes;
  return row_ends ? items_to_end : used;
}
// How many of its four slots each item byte fills where no run is longer than MEDIUM_RUN: a
// literal one, a count byte up to four copies of its run, its value byte the copies past four.
__m512i filled_slots(const ItemBlock& block) {
  const std::uint64_t value_bytes = block.count_bytes << 1;
  const std::uint64_t literals = low_bits(block.used) & ~block.count_bytes & ~value_bytes;
  const __m512i runs = _mm512_sub_epi8(block.bytes, every_byte(RUN_BIAS));
  const __m512i before = permute_64(wide_row(WIDE.moved_up), block.bytes);
  const __m512i past_four = _mm512_maskz_subs_epu8(value_bytes, before, every_byte(RUN_BIAS + 4));
  const __m512i first_four = _mm512_mask_min_epu8(past_four, block.count_bytes, runs, every_byte(4));
  return _mm512_mask_mov_epi8(first_four, literals, every_byte(1));
}

// The filled slots of the item bytes as four masks, one a quarter of the block: bit 4i + s of
// mask g is slot s of item byte 16g + i.
struct QuarterSlots {
  std::uint64_t masks[4];
  std::size_t starts[4];  // the stream bytes before each quarter's
  std::size_t bytes;
};

QuarterSlots quarter_slots(__m512i filled) {
  // Each item byte's count as a mask of its low slots, two item bytes a byte, 16 a mask.
  const __m512i low_slots = _mm512_shuffle_epi8(
      _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_setr_epi8(0, 1, 3, 7, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)), filled);
  const __m512i pairs = _mm512_maddubs_epi16(low_slots, _mm512_set1_epi16(16 << 8 | 1));
  const __m256i nibbles = _mm512_maskz_cvtepi16_epi8(~__mmask32{0}, pairs);
  const __m128i first = _mm256_castsi256_si128(nibbles);
  const __m128i second = _mm256_extracti128_si256(nibbles, 1);
  QuarterSlots slots{};
  slots.masks[0] = static_cast<std::uint64_t>(_mm_cvtsi128_si64(first));
  slots.masks[1] = static_cast<std::uint64_t>(_mm_extract_epi64(first, 1));
  slots.masks[2] = static_cast<std::uint64_t>(_mm_cvtsi128_si64(second));
  slots.masks[3] = static_cast<std::uint64_t>(_mm_extract_epi64(second, 1));
  std::size_t start = 0;
  for (unsigned g = 0; g < 4; ++g) {
    slots.starts[g] = start;
    start += count_bits(slots.masks[g]);
  }
  slots.bytes = start;
  return slots;
}

// Stores quarter `g`'s stream bytes, the part of them that fits in the row.
void store_quarter(__m512i values, const QuarterSlots& slots, unsigned g, const UnpackTarget& target) {
  const __m512i quarter = _mm512_maskz_compress_epi8(slots.masks[g], permute_64(wide_row(WIDE.quadrupled[g]), values));
  const std::size_t room = target.length - target.out;
  const std::size_t quarter_room = room > slots.starts[g] ? room - slots.starts[g] : 0;
  // Only the quarter's own bytes, so that the stores do not overlap.
  const std::size_t quarter_bytes = (g == 3 ? slots.bytes : slots.starts[g + 1]) - slots.starts[g];
  _mm512_mask_storeu_epi8(target.row + target.length - quarter_room, low_bits(quarter_room) & low_bits(quarter_bytes),
                          quarter);
}

// Unpacks the items of `block` (at least one) where none is a run longer than MEDIUM_RUN, as
// expand_short_runs does with four slots an item byte: four compress instructions, four stores.
// Returns how many item bytes it used.
std::size_t expand_medium_runs(const ItemBlock& block, UnpackTarget& target) {
  const QuarterSlots slots = quarter_slots(filled_slots(block));
  const __m512i values =
      _mm512_mask_permutexvar_epi8(block.bytes, block.count_bytes, wide_row(WIDE.moved_down), block.bytes);
  for (unsigned g = 0; g < 4; ++g) store_quarter(values, slots, g, target);
  const std::size_t room = target.length - target.out;
  const bool row_ends = slots.bytes >= room;
  const std::size_t place = (row_ends ? room : slots.bytes) - 1;
  const unsigned g = static_cast<unsigned>(place >= slots.starts[1]) + static_cast<unsigned>(place >= slots.starts[2]) +
                     static_cast<unsigned>(place >= slots.starts[3]);
  const std::size_t slot = lowest_bit(_pdep_u64(std::uint64_t{1} << (place - slots.starts[g]), slots.masks[g]));
  const std::size_t item = std::size_t{16} * g + slot / 4;
  target.out += place + 1;
  return row_ends ? item + 1 + static_cast<std::size_t>((block.count_bytes >> item) & 1) : block.used;
}
#endif

std::size_t pack(const std::uint8_t* row, std::size_t length, std::uint8_t* packed) {
  return pack_row<true>(row, length, packed);
}

std::size_t count_packed(const std::uint8_t* row, std::size_t length) { return pack_row<false>(row, length, nullptr); }

std::size_t unpack(const std::uint8_t* packed, std::size_t packed_size, std::uint8_t* row, std::size_t length) {
  std::size_t in = 0;
  UnpackTarget target{row, 0, length, length};
#if ROW_CODEC_AVX512
  while (target.out < length && in < packed_size) {
    // A long run first (flat areas, and the runs that would cut a block of long runs short):
    // filled by itself with broadcast stores, without the block's work.
    if (packed[in] >= RUN_BIAS + 16 && packed_size - in >= 2) {
      const std::size_t kept = smaller(packed[in] - std::size_t{RUN_BIAS}, length - target.out);
      const __m512i fill = every_byte(packed[in + 1]);
      const std::size_t past_first = kept > 64 ? kept - 64 : 0;
      _mm512_mask_storeu_epi8(row + target.out, low_bits(kept), fill);
      _mm512_mask_storeu_epi8(row + target.out + kept - past_first, low_bits(past_first), fill);
      target.out += kept;
      in += 2;
      continue;
    }
    const ItemBlock block = load_item_block(packed + in, smaller(packed_size - in, BLOCK));
    if (block.used == 0) break;  // a count byte without its value: the input's last byte
    in += block.long_runs == 0     ? expand_short_runs(block, target)
          : block.longer_runs == 0 ? expand_medium_runs(block, target)
                                   : expand_items(block, target);
  }
#else
  while (packed_size - in >= 80 && step_fits(target)) in += unpack_block(packed + in, in == 0, target);
#endif
  std::size_t out = target.out;
  if (out < length && packed_size - in >= 80) {
    // Fewer than STEP_STORE bytes left: unpacked into a buffer with room for whole steps. One
    // block gives at least 32 values, so it ends the row.
    static_assert(STEP_STORE <= 32);
    std::uint8_t staged[2 * STEP_STORE];
    UnpackTarget rest{staged, 0, length - out, sizeof staged};
    in += unpack_block(packed + in, in == 0, rest);
    std::memcpy(row + out, staged, length - out);
    out = length;
  }
  // The last items of the input, one at a time, so that nothing past its end is read.
  while (out < length) {
    if (in == packed_size) {
      std::memset(row + out, 0xFF, length - out);  // end of file: every missing byte reads as 0xFF
      break;
    }
    const std::uint8_t item = packed[in++];
    if (item < 0x80) {
      row[out++] = item;
      continue;
    }
    const std::uint8_t value = in < packed_size ? packed[in++] : 0xFF;
    const std::size_t copies = smaller(static_cast<std::size_t>(item - RUN_BIAS), length - out);
    std::memset(row + out, value, copies);
    out += copies;
  }
  return in;
}

}  // namespace

extern const RowCodecKernels ROW_CODEC_KERNELS{pack, count_packed, unpack};
