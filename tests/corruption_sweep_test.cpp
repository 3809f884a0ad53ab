// Takes valid files of each kind, changes every byte in turn and cuts them at every length, then
// loads and saves each result. Nothing may crash or touch memory it does not own: every input
// lives in a buffer exactly its size, so that the sanitizer build sees any read past its end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "art/art_layout.hpp"
#include "art/art_reader.hpp"
#include "art/art_writer.hpp"
#include "cli/front_end.hpp"
#include "picture/picture_store.hpp"
#include "store_support.hpp"
#include "test_support.hpp"

using namespace test_support;

namespace {

struct FileKind {
  const char* name;
  bool masked;
  std::int16_t pixels_compressed;
  std::int16_t mask_compressed;
  bool every_header_value;  // also try all 256 values of each header byte
  std::int16_t width = 9;
  std::int16_t height = 4;
};

// A picture whose rows hold a long run, single bytes low and high and short runs of 2 and 3.
// Rows of 9 bytes stay on the codec's byte-at-a-time ends; rows of 150 reach its 16-byte stores
// and 64-byte windows too.
Bytes valid_file(const FileKind& kind) {
  fill_store(kind.width, kind.height, 0);
  std::memset(picture.mask, kind.masked ? 0 : 1, PLANE_BYTES);
  for (std::size_t i = 0; i < PALETTE_BYTES; ++i) (&picture.palette[0][0])[i] = static_cast<std::uint8_t>(i % 64);
  const auto width = static_cast<std::size_t>(kind.width);
  for (std::size_t i = 0; i < width * static_cast<std::size_t>(kind.height); ++i) {
    const std::size_t column = i % width;
    const std::size_t run_start = width * 4 / 9;
    const std::size_t short_runs_start = width * 2 / 3;
    picture.pixels[i] = static_cast<std::uint8_t>(column < run_start          ? 0x11
                                                  : column < short_runs_start ? i * 29
                                                                              : (i / (2 + column % 2)) * 37);
    picture.mask[i] = static_cast<std::uint8_t>(kind.masked && i % 4 == 0 ? 0 : 0xFF);
  }
  Bytes file(MAX_ART_FILE_BYTES);
  ArtOutputStream out{file.data(), file.size(), 0, false};
  write_art_picture(out, kind.pixels_compressed, kind.mask_compressed);
  file.resize(out.size);
  return file;
}

struct SweepResult {
  int loaded = 0;
  int refused = 0;
};

// Loads the bytes; when they load, saves them with every plane pair, for real and counted, and
// loads each save again.
void load_and_save(const Bytes& variant, SweepResult& result) {
  const Bytes input = variant;  // a buffer of exactly the input's size
  ArtInputStream in{input.data(), input.size(), 0};
  const char* message = read_art_picture(in);
  ASSERT_LE(in.position, input.size());
  if (message != nullptr) {
    ++result.refused;
    return;
  }
  ++result.loaded;
  for (std::int16_t p = 0; p <= 1; ++p) {
    for (std::int16_t m = 0; m <= 1; ++m) {
      Bytes file(MAX_ART_FILE_BYTES);
      ArtOutputStream out{file.data(), file.size(), 0, false};
      write_art_picture(out, p, m);
      ASSERT_FALSE(out.failed);
      count_only = 1;
      byte_count = 0;
      ArtOutputStream discard{nullptr, 0, 0, false};
      write_art_picture(discard, p, m);
      count_only = 0;
      ASSERT_EQ(out.size, ROWS_OFFSET + static_cast<std::size_t>(byte_count));
      file.resize(out.size);
      ArtInputStream again{file.data(), file.size(), 0};
      ASSERT_EQ(read_art_picture(again), nullptr);
    }
  }
}

class CorruptionSweep : public testing::TestWithParam<FileKind> {
 protected:
  void SetUp() override { reset_run_state(); }
};

TEST_P(CorruptionSweep, every_changed_byte_and_every_cut_loads_or_is_refused_without_harm) {
  const Bytes valid = valid_file(GetParam());
  SweepResult result;
  // The reader returns its messages and prints none, however many files it refuses.
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  struct PrintedNothing {
    ~PrintedNothing() { EXPECT_EQ(testing::internal::GetCapturedStdout(), ""); }
  } printed_nothing;
  load_and_save(valid, result);
  ASSERT_EQ(result.loaded, 1);
  for (std::size_t i = 0; i < valid.size(); ++i) {
    SCOPED_TRACE("byte " + std::to_string(i) + " flipped");
    Bytes variant = valid;
    variant[i] = static_cast<std::uint8_t>(~variant[i]);
    load_and_save(variant, result);
    if (HasFatalFailure()) return;
  }
  if (GetParam().every_header_value) {
    for (std::size_t i = 0; i < HEADER_BYTES; ++i) {
      for (int value = 0; value < 256; ++value) {
        SCOPED_TRACE("byte " + std::to_string(i) + " set to " + std::to_string(value));
        Bytes variant = valid;
        variant[i] = static_cast<std::uint8_t>(value);
        load_and_save(variant, result);
        if (HasFatalFailure()) return;
      }
    }
  }
  for (std::size_t size = 0; size < valid.size(); ++size) {
    SCOPED_TRACE("cut to " + std::to_string(size) + " bytes");
    load_and_save(Bytes(valid.begin(), valid.begin() + static_cast<long>(size)), result);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(result.refused, 0);
  EXPECT_GT(result.loaded, result.refused);
}

INSTANTIATE_TEST_SUITE_P(
    corruption_sweep, CorruptionSweep,
    testing::Values(FileKind{"no_mask_raw", false, 0, 0, false}, FileKind{"no_mask_packed", false, 1, 1, false},
                    FileKind{"mask_raw_raw", true, 0, 0, true}, FileKind{"mask_raw_packed", true, 0, 1, false},
                    FileKind{"mask_packed_raw", true, 1, 0, false}, FileKind{"mask_packed_packed", true, 1, 1, true},
                    FileKind{"wide_no_mask_packed", false, 1, 1, false, 150, 3},
                    FileKind{"wide_mask_packed_packed", true, 1, 1, false, 150, 3}),
    test_support::CaseName());

}  // namespace
