/*
 * Tests the row packer and unpacker through the file stream types, checking exact bytes rather
 * than comparing against another core. In the packed form, a byte below 0x80 stands for itself,
 * and a byte 0x80 + k stands for k + 1 copies of the byte after it, so 0x83 gives four copies and
 * 0xFF gives 128. Each encoding case checks the written bytes, the count that the global
 * count_only mode gives, and a decode back that must end exactly at the input's end. The other
 * tests pin down row ends, short input, zero length, count mode and a full output buffer.
 */
#include "art/row_codec.hpp"

#include <gtest/gtest.h>

#include <random>

#include "test_support.hpp"

using test_support::Bytes;
using test_support::repeat;
using test_support::operator+;

namespace {

// Packs a row through the file routine, as the writer does.
Bytes pack_row(const Bytes& row) {
  // Two output bytes per row byte is the most the packer needs, reached when every byte is a lone
  // byte of 0x80 or above; the extra byte keeps the buffer non-empty for an empty row.
  Bytes out(2 * row.size() + 1);
  ArtOutputStream file{out.data(), out.size(), 0, false};
  rle_encode_row(row.data(), static_cast<std::int16_t>(row.size()), file);
  EXPECT_FALSE(file.failed);
  // file.size is how many bytes the routine wrote, so the vector is cut down to them.
  out.resize(file.size);
  return out;
}

// Runs `routine` in count-only mode and returns the byte_count it leaves. The stream has no
// buffer, so the routine must not write in this mode. count_only is set back to 0 straight after,
// because it is a global that every later call would see.
std::int32_t counted(void (*routine)(const std::uint8_t*, std::int16_t, ArtOutputStream&), const Bytes& row) {
  count_only = 1;
  byte_count = 0;
  ArtOutputStream file{nullptr, 0, 0, false};
  routine(row.data(), static_cast<std::int16_t>(row.size()), file);
  count_only = 0;
  return byte_count;
}

struct EncodeCase {
  const char* name;
  Bytes row;
  Bytes packed;
};

class RowEncoding : public testing::TestWithParam<EncodeCase> {};

TEST_P(RowEncoding, packs_counts_and_unpacks) {
  const EncodeCase& c = GetParam();
  EXPECT_EQ(pack_row(c.row), c.packed);
  EXPECT_EQ(counted(rle_encode_row, c.row), static_cast<std::int32_t>(c.packed.size()));
  Bytes row(c.row.size());
  ArtInputStream file{c.packed.data(), c.packed.size(), 0};
  rle_decode_row(row.data(), static_cast<std::int16_t>(row.size()), file);
  EXPECT_EQ(row, c.row);
  // The position must land exactly at the input's end, so the decoder reads no item past the row's
  // last.
  EXPECT_EQ(file.position, c.packed.size());
}

// Worked example: four 0x05 become 0x83 0x05, 0x00 stays, two 0xC8 become 0x81 0xC8, 0x07 stays, a
// lone 0x90 needs 0x80 0x90 because it cannot stand for itself, and 0x03 stays, giving nine bytes
// from ten. Three hundred equal bytes split as 128 + 128 + 44, giving 0xFF, 0xFF and 0x80 + 43 =
// 0xAB.
INSTANTIATE_TEST_SUITE_P(
    row_codec, RowEncoding,
    testing::Values(EncodeCase{"worked_example_of_ten_bytes",
                               {0x05, 0x05, 0x05, 0x05, 0x00, 0xC8, 0xC8, 0x07, 0x90, 0x03},
                               {0x83, 0x05, 0x00, 0x81, 0xC8, 0x07, 0x80, 0x90, 0x03}},
                    EncodeCase{"three_hundred_equal_bytes", repeat(0x11, 300), {0xFF, 0x11, 0xFF, 0x11, 0xAB, 0x11}},
                    EncodeCase{"empty_row", {}, {}}, EncodeCase{"single_high_byte_is_a_run", {0x90}, {0x80, 0x90}},
                    EncodeCase{"single_low_byte_is_a_literal", {0x7F}, {0x7F}},
                    EncodeCase{"two_equal_low_bytes_are_a_run", {0x05, 0x05}, {0x81, 0x05}},
                    EncodeCase{"run_of_128_is_one_packet", repeat(0x42, 128), {0xFF, 0x42}},
                    EncodeCase{"run_of_129_low_leaves_a_literal", repeat(0x05, 129), {0xFF, 0x05, 0x05}},
                    EncodeCase{"run_of_129_high_leaves_a_packet", repeat(0x90, 129), {0xFF, 0x90, 0x80, 0x90}},
                    EncodeCase{"run_of_130_leaves_a_run_of_two", repeat(0x05, 130), {0xFF, 0x05, 0x81, 0x05}},
                    EncodeCase{
                        "alternating_high_bytes_double", {0x80, 0xFF, 0x80}, {0x80, 0x80, 0x80, 0xFF, 0x80, 0x80}}),
    test_support::CaseName());

// Only the first 3 of the 5 equal bytes belong to the row, so the run is packed as 0x82 0x07,
// which is three copies.
TEST(row_codec, final_run_stops_at_the_row_end_whatever_follows_in_the_buffer) {
  const Bytes buffer = {0x07, 0x07, 0x07, 0x07, 0x07};
  Bytes out(8);
  ArtOutputStream file{out.data(), out.size(), 0, false};
  rle_encode_row(buffer.data(), 3, file);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(file.size)), (Bytes{0x82, 0x07}));
}

// 0x84 0x09 asks for five copies but the row holds three. The extra two are dropped, the bytes
// past the row keep 0xEE, and the position stops after the value byte, so 0x05 is read next.
TEST(row_codec, run_longer_than_the_row_drops_its_extra_copies_and_the_next_row_starts_after_it) {
  const Bytes packed = {0x84, 0x09, 0x05};
  Bytes row = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  ArtInputStream file{packed.data(), packed.size(), 0};
  rle_decode_row(row.data(), 3, file);
  EXPECT_EQ(row, (Bytes{0x09, 0x09, 0x09, 0xEE, 0xEE}));
  EXPECT_EQ(file.position, 2u);
  EXPECT_EQ(read_byte(file), 0x05);
}

struct ShortInputCase {
  const char* name;
  Bytes packed;
  std::size_t length;
  Bytes row;
};

class ShortPackedRow : public testing::TestWithParam<ShortInputCase> {};

// When packed input ends before the row is full, the rest of the row becomes 0xFF. The four 0xEE
// bytes after the row show nothing is written past it, and every input byte counts as read, even a
// count with no value after it.
TEST_P(ShortPackedRow, is_completed_with_0xff_and_never_written_past_its_length) {
  const ShortInputCase& c = GetParam();
  Bytes buffer(c.length + 4, 0xEE);
  ArtInputStream file{c.packed.data(), c.packed.size(), 0};
  rle_decode_row(buffer.data(), static_cast<std::int16_t>(c.length), file);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<long>(c.length)), c.row);
  EXPECT_EQ(Bytes(buffer.begin() + static_cast<long>(c.length), buffer.end()), repeat(0xEE, 4));
  EXPECT_EQ(file.position, c.packed.size());
}

// In value_byte_missing, 0x01 is a literal and 0x83 is read as a count whose value byte is absent,
// so three 0xFF fill the row and the position ends at 2.
INSTANTIATE_TEST_SUITE_P(row_codec, ShortPackedRow,
                         testing::Values(ShortInputCase{"ends_after_a_run", {0x82, 0x07}, 4, {0x07, 0x07, 0x07, 0xFF}},
                                         ShortInputCase{"nothing_left", {}, 3, {0xFF, 0xFF, 0xFF}},
                                         ShortInputCase{
                                             "value_byte_missing", {0x01, 0x83}, 4, {0x01, 0xFF, 0xFF, 0xFF}},
                                         ShortInputCase{"ends_after_a_literal", {0x01}, 2, {0x01, 0xFF}}),
                         test_support::CaseName());

// Unlike the packed reader, the raw reader does not fill a short row: the two bytes present are
// copied, the rest keep 0xCC 0xDD, and the stream is left at its end, where read_byte gives -1.
TEST(row_codec, raw_row_cut_short_keeps_what_the_buffer_held) {
  const Bytes file_bytes = {0x01, 0x02};
  Bytes row = {0xAA, 0xBB, 0xCC, 0xDD};
  ArtInputStream file{file_bytes.data(), file_bytes.size(), 0};
  read_raw_row(row.data(), 4, file);
  EXPECT_EQ(row, (Bytes{0x01, 0x02, 0xCC, 0xDD}));
  EXPECT_EQ(read_byte(file), -1);
}

TEST(row_codec, length_zero_reads_writes_and_counts_nothing) {
  const Bytes file_bytes = {0x83, 0x05};
  Bytes row = {0xAA};
  ArtInputStream in{file_bytes.data(), file_bytes.size(), 0};
  rle_decode_row(row.data(), 0, in);
  read_raw_row(row.data(), 0, in);
  EXPECT_EQ(in.position, 0u);
  EXPECT_EQ(row[0], 0xAA);
  Bytes out(4);
  ArtOutputStream file{out.data(), out.size(), 0, false};
  rle_encode_row(row.data(), 0, file);
  write_raw_row(row.data(), 0, file);
  EXPECT_EQ(file.size, 0u);
  EXPECT_EQ(counted(rle_encode_row, {}), 0);
}

// Four equal low bytes count as 2 packed bytes but as 4 raw bytes. With count_only set, even a
// stream with room keeps size 0, and its buffer stays all 0xEE.
TEST(row_codec, count_only_writes_nothing_and_counts_raw_rows_by_length) {
  const Bytes row = {0x05, 0x05, 0x05, 0x05};
  EXPECT_EQ(counted(write_raw_row, row), 4);
  EXPECT_EQ(counted(rle_encode_row, row), 2);
  Bytes out(8, 0xEE);
  ArtOutputStream file{out.data(), out.size(), 0, false};
  count_only = 1;
  write_raw_row(row.data(), 4, file);
  rle_encode_row(row.data(), 4, file);
  count_only = 0;
  EXPECT_EQ(file.size, 0u);
  EXPECT_EQ(out, repeat(0xEE, 8));
}

// These are a one-copy run of a low byte, which the packer would write as a literal, then two
// two-copy runs of the same value, which it would join; the decoder still expands them to five
// 0x05.
TEST(row_codec, decoder_accepts_items_the_packer_never_emits) {
  const Bytes packed = {0x80, 0x05, 0x81, 0x05, 0x81, 0x05};
  Bytes row(5);
  ArtInputStream file{packed.data(), packed.size(), 0};
  rle_decode_row(row.data(), 5, file);
  EXPECT_EQ(row, repeat(0x05, 5));
}

// Three distinct high bytes need six bytes, 0x80 and a value for each, but the buffer holds five,
// so the stream is marked failed and its size stays 0.
TEST(row_codec, writer_that_would_overflow_its_buffer_fails_instead) {
  const Bytes row = {0x90, 0x91, 0x92};
  Bytes out(5);
  ArtOutputStream file{out.data(), out.size(), 0, false};
  rle_encode_row(row.data(), 3, file);
  EXPECT_TRUE(file.failed);
  EXPECT_EQ(file.size, 0u);
}

// Rows of few distinct values make runs of every length, short and long.
TEST(row_codec, random_rows_survive_a_round_trip_at_every_length) {
  std::mt19937 random(7);
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  // 32767, the largest int16 length, is tested beside every length from 0 to 300.
  lengths.push_back(32767);
  for (const std::size_t length : lengths) {
    for (const int distinct : {2, 3, 256}) {
      Bytes row(length);
      // A random base lets the few values fall anywhere, including across 0x80, and base plus
      // offset wraps past 0xFF.
      const std::uint8_t base = static_cast<std::uint8_t>(random());
      for (auto& byte : row) byte = static_cast<std::uint8_t>(base + random() % static_cast<unsigned>(distinct));
      const Bytes packed = pack_row(row);
      ASSERT_LE(packed.size(), 2 * length);
      ASSERT_EQ(rle_packed_size(row.data(), length), packed.size());
      Bytes decoded(length + 2, 0xEE);
      // The decoder returns the input bytes it used, which must be all of them. decoded is two
      // bytes longer than the row, and the 0xEE kept after it shows nothing was written past
      // length.
      ASSERT_EQ(rle_decode(packed.data(), packed.size(), decoded.data(), length), packed.size());
      ASSERT_EQ(Bytes(decoded.begin(), decoded.begin() + static_cast<long>(length)), row) << "length " << length;
      ASSERT_EQ(decoded[length], 0xEE);
    }
  }
}

}  // namespace
