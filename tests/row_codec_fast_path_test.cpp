// Holds each fast packing core against the plain byte-at-a-time
// reference, byte for byte, on rows made to reach every path: runs of every length at every place
// in a window, stretches of single bytes low, high and mixed, rows of every short length, and
// packed input cut short anywhere.
#include <gtest/gtest.h>

#include <random>

#include "art/row_codec_reference.hpp"
#include "artfile/codec_paths.hpp"
#include "test_support.hpp"

using namespace artfile;

using test_support::Bytes;

namespace {

// The core under test, set by the fixture for each core that runs here.
const RowCodecKernels* core = nullptr;

std::size_t rle_encode(const std::uint8_t* row, std::size_t length, std::uint8_t* packed) {
  return core->encode(row, length, packed);
}

std::size_t rle_packed_size(const std::uint8_t* row, std::size_t length) { return core->packed_size(row, length); }

std::size_t rle_decode(const std::uint8_t* packed, std::size_t packed_size, std::uint8_t* row, std::size_t length) {
  return core->decode(packed, packed_size, row, length);
}

std::vector<const RowCodecPath*> paths_that_run_here() {
  std::vector<const RowCodecPath*> paths;
  for (const RowCodecPath& path : row_codec_paths()) {
    if (path.runs_here()) paths.push_back(&path);
  }
  return paths;
}

std::vector<const RowCodecPath*> every_path() {
  std::vector<const RowCodecPath*> paths;
  for (const RowCodecPath& path : row_codec_paths()) paths.push_back(&path);
  return paths;
}

// Every core built in; one whose instructions this processor or system lacks is skipped.
class row_codec_fast_path : public testing::TestWithParam<const RowCodecPath*> {
 protected:
  void SetUp() override {
    if (!GetParam()->runs_here()) {
      GTEST_SKIP() << "the " << GetParam()->name << " core's instructions are not available here";
    }
    core = GetParam()->kernels;
  }
  void TearDown() override { core = nullptr; }
};

INSTANTIATE_TEST_SUITE_P(each_core, row_codec_fast_path, testing::ValuesIn(every_path()),
                         [](const testing::TestParamInfo<const RowCodecPath*>& tested) { return tested.param->name; });

// The package's programs use the fastest core that runs here.
TEST(row_codec_paths, the_chosen_core_is_the_first_that_runs_here) {
  ASSERT_FALSE(paths_that_run_here().empty());
  EXPECT_EQ(&row_codec_chosen_path(), paths_that_run_here().front());
  EXPECT_STREQ(row_codec_paths().back().name, "portable");
}

// Packs, sizes and unpacks `row` with both cores and expects the same bytes. Every buffer has
// exactly the size the contract gives, so that AddressSanitizer sees any access past it.
void expect_same_as_reference(const Bytes& row) {
  const std::size_t length = row.size();
  Bytes reference(2 * length);
  reference.resize(reference_rle_encode(row.data(), length, reference.data()));

  Bytes packed(2 * length);
  const std::size_t packed_size = rle_encode(row.data(), length, packed.data());
  ASSERT_EQ(Bytes(packed.begin(), packed.begin() + static_cast<long>(packed_size)), reference);
  ASSERT_EQ(rle_packed_size(row.data(), length), reference.size());

  Bytes unpacked(length);
  ASSERT_EQ(rle_decode(reference.data(), reference.size(), unpacked.data(), length), reference.size());
  ASSERT_EQ(unpacked, row);
}

// Runs of random lengths, up to past two packets, of a few values below and above 0x80.
Bytes row_of_runs(std::mt19937& random, std::size_t length) {
  static const std::uint8_t values[] = {0x00, 0x05, 0x7F, 0x80, 0x90, 0xFF};
  Bytes row;
  while (row.size() < length) {
    const std::size_t run = random() % 4 == 0 ? 1 + random() % 300 : 1 + random() % 6;
    row.insert(row.end(), std::min(run, length - row.size()), values[random() % std::size(values)]);
  }
  return row;
}

// Independent bytes out of `distinct` values from `base` on: few values give many short runs.
Bytes row_of_random_bytes(std::mt19937& random, std::size_t length, unsigned distinct, std::uint8_t base) {
  Bytes row(length);
  for (auto& byte : row) byte = static_cast<std::uint8_t>(base + random() % distinct);
  return row;
}

std::vector<Bytes> sample_rows(std::mt19937& random, std::size_t length) {
  return {row_of_runs(random, length),
          row_of_runs(random, length),
          row_of_random_bytes(random, length, 2, 0x10),  // low bytes, runs of one and two
          row_of_random_bytes(random, length, 2, 0xA0),  // high bytes
          row_of_random_bytes(random, length, 3, 0x7E),  // both sides of 0x80
          row_of_random_bytes(random, length, 256, 0)};
}

TEST_P(row_codec_fast_path, packs_counts_and_unpacks_random_rows_of_every_length_as_the_reference) {
  std::mt19937 random(11);
  for (std::size_t length = 0; length <= 420; ++length) {
    for (const Bytes& row : sample_rows(random, length)) {
      SCOPED_TRACE(testing::Message() << "length " << length);
      ASSERT_NO_FATAL_FAILURE(expect_same_as_reference(row));
    }
  }
  for (int repeat = 0; repeat < 3; ++repeat) {
    for (const Bytes& row : sample_rows(random, 32767)) ASSERT_NO_FATAL_FAILURE(expect_same_as_reference(row));
  }
  ASSERT_NO_FATAL_FAILURE(expect_same_as_reference(Bytes(32767, 0x90)));
  ASSERT_NO_FATAL_FAILURE(expect_same_as_reference(Bytes(32767, 0x05)));
}

// A run of every length from 1 to past two packets, starting at every place in a 64-byte
// window, between stretches of single bytes.
TEST_P(row_codec_fast_path, packs_a_run_of_every_length_at_every_offset_as_the_reference) {
  for (const std::uint8_t value : {std::uint8_t{0x05}, std::uint8_t{0x90}}) {
    for (std::size_t offset = 0; offset <= 66; ++offset) {
      for (std::size_t run = 1; run <= 260; ++run) {
        Bytes row;
        for (std::size_t i = 0; i < offset; ++i) row.push_back(static_cast<std::uint8_t>(i % 2 == 0 ? 0x21 : 0xA1));
        row.insert(row.end(), run, value);
        row.insert(row.end(), {0x33, 0xB3, 0x33});
        SCOPED_TRACE(testing::Message() << "value " << int{value} << " offset " << offset << " run " << run);
        ASSERT_NO_FATAL_FAILURE(expect_same_as_reference(row));
      }
    }
  }
}

TEST_P(row_codec_fast_path, last_run_stops_at_the_row_end_whatever_follows_in_memory) {
  std::mt19937 random(5);
  for (std::size_t length = 1; length <= 300; ++length) {
    Bytes buffer = row_of_runs(random, length);
    const Bytes row = buffer;
    buffer.insert(buffer.end(), 200, buffer.back());  // the last run seems to go on
    Bytes reference(2 * length);
    reference.resize(reference_rle_encode(row.data(), length, reference.data()));
    Bytes packed(2 * length);
    packed.resize(rle_encode(buffer.data(), length, packed.data()));
    ASSERT_EQ(packed, reference) << "length " << length;
    ASSERT_EQ(rle_packed_size(buffer.data(), length), reference.size()) << "length " << length;
  }
}

// Decodes rows one after another from `packed`, as the reader does, with both cores: the rows,
// where each row starts in the input, and the bytes past each row must all agree.
void expect_rows_decode_as_reference(const Bytes& packed, std::size_t length, std::size_t rows) {
  std::size_t in = 0;
  std::size_t reference_in = 0;
  for (std::size_t r = 0; r < rows; ++r) {
    Bytes row(length + 16, 0xEE);
    Bytes reference(length + 16, 0xEE);
    in += rle_decode(packed.data() + in, packed.size() - in, row.data(), length);
    reference_in +=
        reference_rle_decode(packed.data() + reference_in, packed.size() - reference_in, reference.data(), length);
    ASSERT_EQ(row, reference) << "row " << r;
    ASSERT_EQ(in, reference_in) << "row " << r;
  }
}

TEST_P(row_codec_fast_path, unpacks_input_cut_short_anywhere_as_the_reference) {
  std::mt19937 random(3);
  for (const std::size_t length : {1u, 7u, 40u, 130u, 320u}) {
    Bytes packed;
    for (int r = 0; r < 3; ++r) {
      const Bytes row = row_of_runs(random, length);
      Bytes packed_row(2 * length);
      packed_row.resize(rle_encode(row.data(), length, packed_row.data()));
      packed.insert(packed.end(), packed_row.begin(), packed_row.end());
    }
    for (std::size_t cut = 0; cut <= packed.size(); ++cut) {
      SCOPED_TRACE(testing::Message() << "length " << length << " cut at " << cut);
      ASSERT_NO_FATAL_FAILURE(
          expect_rows_decode_as_reference(Bytes(packed.begin(), packed.begin() + static_cast<long>(cut)), length, 4));
    }
  }
}

// Rows of runs of one byte up to a longest run, decoded one after another, with every row length
// up to past a few blocks of items: the row's end falls on every copy of a run, in either half
// of a block, and the next row must start at the right item. Runs up to four are most of a
// photograph and runs up to eight most of the rest, each with a path of its own; runs up to 15
// make blocks whose values pass 255 bytes, taken in parts; longer ones also start blocks with a
// run filled by itself.
TEST_P(row_codec_fast_path, unpacks_rows_of_runs_ending_anywhere_as_the_reference) {
  static const std::uint8_t values[] = {0x11, 0x7F, 0x80, 0x9C};
  std::mt19937 random(17);
  for (const std::size_t longest : {4u, 8u, 15u, 40u, 128u}) {
    for (std::size_t length = 1; length <= 700; length += length < 260 ? 1 : 7) {
      Bytes packed;
      for (int r = 0; r < 3; ++r) {
        Bytes row;
        while (row.size() < length) {
          // The previous run's value is skipped, so that every run has the length drawn.
          std::size_t pick = random() % std::size(values);
          if (!row.empty() && values[pick] == row.back()) pick = (pick + 1) % std::size(values);
          const std::uint8_t value = values[pick];
          row.insert(row.end(), std::min<std::size_t>(1 + random() % longest, length - row.size()), value);
        }
        Bytes packed_row(2 * length);
        packed_row.resize(reference_rle_encode(row.data(), length, packed_row.data()));
        packed.insert(packed.end(), packed_row.begin(), packed_row.end());
      }
      SCOPED_TRACE(testing::Message() << "runs up to " << longest << ", length " << length);
      ASSERT_NO_FATAL_FAILURE(expect_rows_decode_as_reference(packed, length, 3));
    }
  }
}

// Items the packer never makes: runs longer than the row, 80 packets of any value, a count byte
// as the last byte, all mixed at random.
TEST_P(row_codec_fast_path, unpacks_arbitrary_items_as_the_reference) {
  std::mt19937 random(9);
  for (int trial = 0; trial < 400; ++trial) {
    Bytes packed(random() % 600);
    for (auto& byte : packed) {
      const unsigned kind = random() % 4;
      byte = static_cast<std::uint8_t>(kind == 0 ? 0x80 : kind == 1 ? random() % 0x80 : random());
    }
    const std::size_t length = random() % 3 == 0 ? random() % 20 : random() % 400;
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    ASSERT_NO_FATAL_FAILURE(expect_rows_decode_as_reference(packed, length, 5));
  }
}

}  // namespace
