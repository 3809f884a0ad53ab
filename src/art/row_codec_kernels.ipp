// The row codec's packing core, built once for each instruction set by a file that defines
// ROW_CODEC_SSE2, ROW_CODEC_SSSE3 and ROW_CODEC_KERNELS (the name of the RowCodecKernels it defines)
// and then includes this one.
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

#include "art/art_layout.hpp"
#include "art/row_codec_paths.hpp"

// The packing core works on masks with one bit per byte rather than byte by byte. The packer
// finds where runs end in a window of 64 bytes at once; counting is then two popcounts, and
// packing writes each run, or each stretch of single bytes, with a few wide stores. The
// unpacker finds where the items start in 64 item bytes at once, so that it never waits on one
// item to find the next, and stores 16 bytes for every item. SSE2 (and SSSE3) does the wide
// work where the including file asks for it; without it, 8-byte words do. row_codec_reference.cpp holds the plain
// byte-at-a-time core that the tests compare every path with.

namespace {

// The packer looks at a row WINDOW bytes at a time, one bit per byte of a 64-bit mask.
constexpr std::size_t WINDOW = 64;
// How far past the start of a window the packer reads and writes: the window, the byte after it
// and the rest of a 16-byte store begun in its last byte. Rows are packed in place while this
// much of them is left; the last bytes are packed from a copy padded to this size.
constexpr std::size_t SLACK = 80;

struct WindowMasks {
  std::uint64_t run_ends;  // bit k: byte k differs from byte k + 1, so a run ends there
  std::uint64_t high;      // bit k: byte k is 0x80 or above
};

unsigned count_bits(std::uint64_t bits) { return static_cast<unsigned>(__builtin_popcountll(bits)); }

unsigned lowest_bit(std::uint64_t bits) { return bits == 0 ? 64 : static_cast<unsigned>(__builtin_ctzll(bits)); }

unsigned leading_zeros(std::uint64_t bits) { return bits == 0 ? 64 : static_cast<unsigned>(__builtin_clzll(bits)); }

std::size_t smaller(std::size_t a, std::size_t b) { return a < b ? a : b; }

std::uint64_t low_bits(std::size_t count) { return count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1; }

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
#if ROW_CODEC_SSE2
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

// Reads bytes[0, WINDOW]: the window and the byte after it.
WindowMasks full_window_masks(const std::uint8_t* bytes) {
  WindowMasks masks{0, 0};
#if ROW_CODEC_SSE2
  for (std::size_t part = 0; part < WINDOW / 16; ++part) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * part));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * part + 1));
    const auto equal = static_cast<std::uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, next)));
    masks.run_ends |= (~equal & 0xFFFF) << (16 * part);
    masks.high |= static_cast<std::uint64_t>(_mm_movemask_epi8(here)) << (16 * part);
  }
#else
  if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
    for (std::size_t part = 0; part < WINDOW / 8; ++part) {
      const std::uint64_t here = load_word(bytes + 8 * part);
      const std::uint64_t differs = here ^ load_word(bytes + 8 * part + 1);
      const std::uint64_t nonzero = (((differs & ~TOP_BITS) + ~TOP_BITS) | differs) & TOP_BITS;
      masks.run_ends |= gather_top_bits(nonzero) << (8 * part);
      masks.high |= gather_top_bits(here & TOP_BITS) << (8 * part);
    }
  } else {
    for (unsigned k = 0; k < WINDOW; ++k) {
      masks.run_ends |= std::uint64_t{bytes[k] != bytes[k + 1]} << k;
      masks.high |= std::uint64_t{bytes[k] >= 0x80} << k;
    }
  }
#endif
  return masks;
}

// The masks of the window at `bytes` when `left` bytes of the row remain; the row's last byte
// ends its run whatever follows it in memory.
WindowMasks window_masks(const std::uint8_t* bytes, std::size_t left) {
  WindowMasks masks = full_window_masks(bytes);
  if (left <= WINDOW) {
    masks.run_ends = (masks.run_ends & low_bits(left - 1)) | std::uint64_t{1} << (left - 1);
    masks.high &= low_bits(left);
  }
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

// `count` bytes in a row, each a run of its own: literals, or 80 v for bytes of 0x80 and above.
// May write up to 16 bytes past the packed end and read up to 15 past bytes[count - 1].
void pack_single_bytes(const std::uint8_t* bytes, std::size_t count, std::uint64_t high, std::uint8_t* packed,
                       std::size_t& size) {
  const std::uint64_t stretch = low_bits(count);
  if ((high & stretch) == 0) {  // all literals: the bytes themselves
#if ROW_CODEC_SSE2
    for (std::size_t i = 0; i < count; i += 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(packed + size + i),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i)));
    }
#else
    std::memcpy(packed + size, bytes, count);
#endif
    size += count;
    return;
  }
#if ROW_CODEC_SSE2
  if ((high & stretch) == stretch) {  // all high: 80 before each
    const __m128i marks = _mm_set1_epi8(static_cast<char>(0x80));
    for (std::size_t i = 0; i < count; i += 8) {
      const __m128i values = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(packed + size + 2 * i), _mm_unpacklo_epi8(marks, values));
    }
    size += 2 * count;
    return;
  }
#endif
  for (std::size_t i = 0; i < count; ++i) {  // mixed: the 80 is overwritten where a literal goes
    const std::uint8_t value = bytes[i];
    const std::size_t is_high = value >> 7;
    packed[size] = 0x80;
    packed[size + is_high] = value;
    size += 1 + is_high;
  }
}

// Packs the runs that end within a window, given its masks; `end` is one past the last run end.
void pack_window(const std::uint8_t* bytes, const WindowMasks& masks, unsigned end, std::uint8_t* packed,
                 std::size_t& size) {
  const std::uint64_t singles = ((masks.run_ends << 1) | 1) & masks.run_ends;
  unsigned k = 0;
  while (k < end) {
    const unsigned single_count = lowest_bit(~(singles >> k));
    if (single_count > 0) {
      pack_single_bytes(bytes + k, single_count, masks.high >> k, packed, size);
      k += single_count;
      continue;
    }
    const unsigned last = k + lowest_bit(masks.run_ends >> k);
    packed[size] = static_cast<std::uint8_t>(last - k + 1 + RUN_BIAS);
    packed[size + 1] = bytes[k];
    size += 2;
    k = last + 1;
  }
}

// Packs (WRITE) or only sizes the runs of src[0, length) from `position`, a run start, while
// position < stop. src must be readable, and packed writable, SLACK bytes (twice that) past stop.
template <bool WRITE>
void pack_runs(const std::uint8_t* src, std::size_t length, std::size_t stop, std::size_t& position,
               std::uint8_t* packed, std::size_t& size) {
  while (position < stop) {
    const WindowMasks masks = window_masks(src + position, length - position);
    if (masks.run_ends == 0) {  // a run longer than the window
      const std::size_t run = run_length_at(src, length, position, WINDOW + 1);
      pack_long_run<WRITE>(src[position], run, packed, size);
      position += run;
      continue;
    }
    // Every run that ends in this window lies within it, so none is longer than MAX_RUN.
    const auto end = static_cast<unsigned>(64 - leading_zeros(masks.run_ends));
    if constexpr (WRITE) {
      pack_window(src + position, masks, end, packed, size);
    } else {
      const std::uint64_t singles = ((masks.run_ends << 1) | 1) & masks.run_ends;
      size += 2 * count_bits(masks.run_ends) - count_bits(singles & ~masks.high);
    }
    position += end;
  }
}

// Packs or sizes a whole row: in place while SLACK bytes are left, the rest from a padded copy.
template <bool WRITE>
std::size_t pack_row(const std::uint8_t* row, std::size_t length, std::uint8_t* packed) {
  std::size_t position = 0;
  std::size_t size = 0;
  if (length >= SLACK) pack_runs<WRITE>(row, length, length - SLACK + 1, position, packed, size);
  if (position == length) return size;
  const std::size_t left = length - position;
  std::uint8_t tail[2 * SLACK];
  std::memcpy(tail, row + position, left);
  std::memset(tail + left, 0, sizeof tail - left);
  std::uint8_t tail_packed[4 * SLACK];
  std::size_t tail_position = 0;
  std::size_t tail_size = 0;
  pack_runs<WRITE>(tail, left, left, tail_position, tail_packed, tail_size);
  if constexpr (WRITE) std::memcpy(packed + size, tail_packed, tail_size);
  return size + tail_size;
}

// Where the items start among the 64 bytes at `items`, the first of them an item's first byte.
// A byte after a low byte always starts an item, so in each stretch of high bytes count bytes
// and value bytes alternate from the stretch's first byte on. Adding a stretch's first bit
// clears the stretch: that sorts the stretches by whether they start at an even or odd byte.
// Returns the count bytes; the value bytes are the bits after them.
std::uint64_t count_byte_mask(const std::uint8_t* items) {
  constexpr std::uint64_t EVEN_BITS = 0x5555555555555555;
  const std::uint64_t high = top_bits_of_64(items);
  const std::uint64_t firsts = high & ~(high << 1);
  const std::uint64_t in_odd_stretches = (high + (firsts & EVEN_BITS)) & high;
  const std::uint64_t in_even_stretches = high & ~in_odd_stretches;
  return (in_even_stretches & EVEN_BITS) | (in_odd_stretches & ~EVEN_BITS);
}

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
// Four run packets of 1 to 4 copies each, c v c v c v c v, expanded with one byte shuffle. The
// shuffle for each combination of counts, indexed by the counts' two low bits, packet 0 lowest.
struct ShortRunsShuffle {
  std::uint8_t picks[256][16]{};
  std::uint8_t lengths[256]{};
};

constexpr ShortRunsShuffle make_short_runs_shuffle() {
  ShortRunsShuffle shuffle;
  for (unsigned index = 0; index < 256; ++index) {
    unsigned filled = 0;
    for (unsigned packet = 0; packet < 4; ++packet) {
      const unsigned copies = ((index >> (2 * packet)) & 3) + 1;
      for (unsigned copy = 0; copy < copies; ++copy)
        shuffle.picks[index][filled++] = static_cast<std::uint8_t>(2 * packet + 1);
    }
    shuffle.lengths[index] = static_cast<std::uint8_t>(filled);
  }
  return shuffle;
}

constexpr ShortRunsShuffle SHORT_RUNS_SHUFFLE = make_short_runs_shuffle();

// When the 8 bytes at `items`, the first an item's first byte, are four run packets of 1 to 4
// copies, writes their 16 bytes or fewer to `row` (16 writable) and returns how many; else 0.
std::size_t expand_short_runs(const std::uint8_t* items, std::uint8_t* row) {
  const std::uint64_t packets = load_word(items);
  if ((packets & 0x00FC00FC00FC00FC) != 0x0080008000800080) return 0;
  // The low two bits of the four count bytes, gathered into one byte by one multiplication.
  const auto index = static_cast<std::size_t>(((packets & 0x0003000300030003) * 0x0001000400100040) >> 48) & 0xFF;
  const __m128i values = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(items));
  const __m128i picks = _mm_loadu_si128(reinterpret_cast<const __m128i*>(SHORT_RUNS_SHUFFLE.picks[index]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(row), _mm_shuffle_epi8(values, picks));
  return SHORT_RUNS_SHUFFLE.lengths[index];
}
#endif

// Unpacks the items that start in the 64 bytes at `block` (80 readable, the first an item's
// first byte) into row[out, length) while at least 16 bytes of it are left, so that every item
// can be one 16-byte store. Returns where the next item starts, from `block`.
std::size_t unpack_block(const std::uint8_t* block, std::uint8_t* row, std::size_t& out, std::size_t length) {
  const std::size_t last_full_store = length - 16;
  const std::uint64_t count_bytes = count_byte_mask(block);
  std::uint64_t starts = ~(count_bytes << 1);
  // Past the block, the next item starts 1 further when its last byte is a count byte: the top
  // bit is 0 or 1, so the narrowing to size_t (32 bits on wasm) is exact.
  const auto next_start = [&]() -> std::size_t {
    return starts != 0 ? lowest_bit(starts) : 64 + static_cast<std::size_t>(count_bytes >> 63);
  };
#if ROW_CODEC_SSSE3
  unsigned singles_before_groups = 0;  // after a failed try, a few single items before the next
#endif
  while (starts != 0) {
    const unsigned start = lowest_bit(starts);
#if ROW_CODEC_SSSE3
    // Groups of four short run packets, one after another, as dithered areas make.
    if (singles_before_groups == 0) {
      unsigned position = start;
      while (position <= 56 && out <= last_full_store) {
        const std::size_t expanded = expand_short_runs(block + position, row + out);
        if (expanded == 0) break;
        out += expanded;
        position += 8;
      }
      if (position != start) {
        starts &= (~std::uint64_t{0} << (position - 1)) << 1;  // two shifts, as position may be 64
        if (out > last_full_store) return next_start();
        continue;
      }
      singles_before_groups = 4;
    }
    --singles_before_groups;
#endif
    // Literal or run alike, without a branch: one value, a number of copies, 16 bytes stored.
    starts &= starts - 1;
    const std::size_t item = block[start];
    const std::size_t is_run = item >> 7;
    const std::uint64_t fill = block[start + is_run] * 0x0101010101010101u;  // a literal is its own value
    const std::size_t copies = (item & 0x7F) * is_run + 1;
    store_word(row + out, fill);
    store_word(row + out + 8, fill);
    out += copies <= 16 ? copies : fill_long_run(row + out, copies, length - out, fill);
    if (out > last_full_store) return next_start();
  }
  return next_start();
}

// Unpacks the last `room` bytes of a row, fewer than 16, from `items` (32 readable): each item
// is one 16-byte store into a staging buffer, which is then copied. Returns the item bytes read.
std::size_t unpack_row_end(const std::uint8_t* items, std::uint8_t* row, std::size_t room) {
  std::uint8_t staged[32];
  std::size_t filled = 0;
  std::size_t in = 0;
  while (filled < room) {
    const std::size_t item = items[in];
    const std::size_t is_run = item >> 7;
    const std::uint64_t fill = items[in + is_run] * 0x0101010101010101u;
    store_word(staged + filled, fill);
    store_word(staged + filled + 8, fill);
    filled += (item & 0x7F) * is_run + 1;
    in += 1 + is_run;
  }
  std::memcpy(row, staged, room);
  return in;
}

std::size_t pack(const std::uint8_t* row, std::size_t length, std::uint8_t* packed) {
  return pack_row<true>(row, length, packed);
}

std::size_t count_packed(const std::uint8_t* row, std::size_t length) { return pack_row<false>(row, length, nullptr); }

std::size_t unpack(const std::uint8_t* packed, std::size_t packed_size, std::uint8_t* row, std::size_t length) {
  std::size_t in = 0;
  std::size_t out = 0;
  while (packed_size - in >= 80 && length - out >= 16) in += unpack_block(packed + in, row, out, length);
  if (out < length && length - out < 16 && packed_size - in >= 32) {
    in += unpack_row_end(packed + in, row + out, length - out);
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
