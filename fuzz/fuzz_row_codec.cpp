// Fuzz target for the row routines and each packing core that runs on this processor. The whole
// input, as a row, must pack and unpack to itself, pack as a plain reference of the packing rules
// does, and count as many bytes as it packs to. Then the input after its first two bytes is
// decoded as a packed stream at the length those two bytes give: the row must match a plain
// reference decoder, and nothing at or beyond `length` may be touched.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "art/art_layout.hpp"
#include "art/row_codec.hpp"
#include "artfile/codec_paths.hpp"
#include "fuzz_check.hpp"

using namespace artfile;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t GUARD_BYTES = 64;
constexpr std::uint8_t GUARD_VALUE = 0xA5;

// The packing rules, one item at a time.
Bytes reference_encode(const std::uint8_t* row, std::size_t length) {
  Bytes packed;
  for (std::size_t i = 0; i < length;) {
    std::size_t run = 1;
    while (i + run < length && run < MAX_RUN && row[i + run] == row[i]) ++run;
    if (run == 1 && row[i] < 0x80) {
      packed.push_back(row[i]);
    } else {
      packed.push_back(static_cast<std::uint8_t>(run + RUN_BIAS));
      packed.push_back(row[i]);
    }
    i += run;
  }
  return packed;
}

// The unpacking rules, reading -1 at the end of the bytes; returns the bytes consumed.
std::size_t reference_decode(const std::uint8_t* packed, std::size_t size, std::size_t length, Bytes& row) {
  std::size_t in = 0;
  auto next = [&]() -> int { return in < size ? packed[in++] : -1; };
  row.clear();
  while (row.size() < length) {
    const int item = next();
    if (item < 0x80) {
      row.push_back(static_cast<std::uint8_t>(item & 0xFF));
      continue;
    }
    const int value = next();
    for (int copy = 0; copy < item - RUN_BIAS; ++copy) {
      if (row.size() < length) row.push_back(static_cast<std::uint8_t>(value & 0xFF));
    }
  }
  return in;
}

void check_round_trip(const std::uint8_t* data, std::size_t size) {
  const std::size_t length = std::min<std::size_t>(size, INT16_MAX);
  const auto length16 = static_cast<std::int16_t>(length);
  const Bytes row(data, data + length);
  const Bytes expected = reference_encode(row.data(), length);

  Bytes packed(2 * length);  // exactly the room promised to be enough
  ArtOutputStream out{packed.data(), packed.size(), 0, false};
  rle_encode_row(row.data(), length16, out);
  fuzz_check(!out.failed, "a packed row fits in twice its length");
  packed.resize(out.size);
  fuzz_check(packed == expected, "rle_encode_row packs by the rules");

  count_only = 1;
  byte_count = 0;
  ArtOutputStream discard{nullptr, 0, 0, false};
  rle_encode_row(row.data(), length16, discard);
  fuzz_check(byte_count == static_cast<std::int32_t>(packed.size()), "count-only counts the packed bytes");
  byte_count = 0;
  write_raw_row(row.data(), length16, discard);
  fuzz_check(byte_count == length16, "count-only counts a raw row as its length");
  count_only = 0;

  // The next row's items follow at once: decoding must stop at the end of this row's.
  Bytes stream = packed;
  stream.insert(stream.end(), data, data + std::min<std::size_t>(size, 16));
  ArtInputStream in{stream.data(), stream.size(), 0};
  Bytes unpacked(length);
  rle_decode_row(unpacked.data(), length16, in);
  fuzz_check(unpacked == row, "rle_decode_row gives the packed row back");
  fuzz_check(in.position == packed.size(), "rle_decode_row consumes exactly the row's items");
}

void check_decode(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return;
  const auto length16 = static_cast<std::int16_t>(data[0] | data[1] << 8);
  const std::size_t length = length16 > 0 ? static_cast<std::size_t>(length16) : 0;
  const Bytes stream(data + 2, data + size);  // exactly as long as the stream
  Bytes row(length + GUARD_BYTES, GUARD_VALUE);
  ArtInputStream in{stream.data(), stream.size(), 0};
  rle_decode_row(row.data(), length16, in);
  fuzz_check(std::all_of(row.begin() + static_cast<std::ptrdiff_t>(length), row.end(),
                         [](std::uint8_t byte) { return byte == GUARD_VALUE; }),
             "rle_decode_row touches nothing at or beyond length");
  Bytes expected;
  const std::size_t consumed = reference_decode(stream.data(), stream.size(), length, expected);
  row.resize(length);
  fuzz_check(row == expected, "rle_decode_row unpacks by the rules");
  fuzz_check(in.position == consumed, "rle_decode_row consumes what the rules read");
}

// The same checks on one core, called directly.
void check_core(const RowCodecKernels& core, const std::uint8_t* data, std::size_t size) {
  const std::size_t length = std::min<std::size_t>(size, INT16_MAX);
  const Bytes expected = reference_encode(data, length);
  Bytes packed(2 * length);
  packed.resize(core.encode(data, length, packed.data()));
  fuzz_check(packed == expected, "each core packs by the rules");
  fuzz_check(core.packed_size(data, length) == packed.size(), "each core counts the packed bytes");
  Bytes stream = packed;
  stream.insert(stream.end(), data, data + std::min<std::size_t>(size, 16));
  Bytes unpacked(length);
  fuzz_check(core.decode(stream.data(), stream.size(), unpacked.data(), length) == packed.size(),
             "each core consumes exactly the row's items");
  fuzz_check(unpacked == Bytes(data, data + length), "each core gives the packed row back");

  if (size < 2) return;
  const std::size_t decode_length = (data[0] | data[1] << 8) & 0x7FFF;
  const Bytes items(data + 2, data + size);
  Bytes row(decode_length + GUARD_BYTES, GUARD_VALUE);
  const std::size_t consumed = core.decode(items.data(), items.size(), row.data(), decode_length);
  fuzz_check(std::all_of(row.begin() + static_cast<std::ptrdiff_t>(decode_length), row.end(),
                         [](std::uint8_t byte) { return byte == GUARD_VALUE; }),
             "each core touches nothing at or beyond length");
  Bytes reference;
  fuzz_check(consumed == reference_decode(items.data(), items.size(), decode_length, reference),
             "each core consumes what the rules read");
  row.resize(decode_length);
  fuzz_check(row == reference, "each core unpacks by the rules");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_round_trip(data, size);
  check_decode(data, size);
  for (const RowCodecPath& path : row_codec_paths()) {
    if (path.runs_here()) check_core(*path.kernels, data, size);
  }
  return 0;
}
