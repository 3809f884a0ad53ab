/*
 * Checks the .ART load against hand-built files and files made by the writer. Each test lays out
 * an 8-byte header, a 768-byte palette, and pixel rows followed by mask rows. It loads them
 * through a scratch file into the global picture store, then compares the store's size, planes and
 * palette. A refused file must print one message, count one error and leave the store untouched.
 * The in-memory read must give the same message and store as the file load, for whole files and
 * for files cut short at many points.
 */
#include "art/art_reader.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "art/art_layout.hpp"
#include "art/art_writer.hpp"
#include "art/row_codec.hpp"
#include "cli/front_end.hpp"
#include "picture/picture_store.hpp"
#include "store_support.hpp"
#include "test_support.hpp"

using namespace artfile;

using namespace test_support;

namespace {

// Copies the first count bytes of a plane, so a test compares only the picture's part and checks
// the rest separately.
Bytes plane_prefix(const std::uint8_t* plane, std::size_t count) { return Bytes(plane, plane + count); }

// 3 x 2 with a mask, pixel rows packed and mask rows raw.
Bytes three_by_two_file() {
  // Header: mask present, width 3, height 2, pixels packed, mask raw. The packed bytes decode as
  // 0x82 0x05 to three 0x05, then 0x01 and 0x02 as literals, then 0x80 0x90 to one 0x90. The six
  // mask bytes are taken as they stand.
  return art_header(1, 3, 2, 1, 0) + sample_palette() + Bytes{0x82, 0x05, 0x01, 0x02, 0x80, 0x90} +
         Bytes{0xFF, 0xFF, 0x00, 0x01, 0x01, 0x01};
}

class Reader : public testing::Test {
 protected:
  // Every test starts from a 7 x 9 store filled with 0xA5, so any byte the load clears or leaves
  // alone shows up in the snapshot.
  void SetUp() override { fill_store(7, 9, 0xA5); }
  // Writes the bytes to a file in the scratch directory, loads it, and returns what the load
  // printed.
  std::string load(const Bytes& file) { return load_bytes(dir, file); }
  ScratchDir dir;
};

TEST_F(Reader, loads_the_three_by_two_example) {
  const Bytes file = three_by_two_file();
  // 8 header bytes + 768 palette bytes + 6 packed pixel bytes + 6 raw mask bytes = 788.
  ASSERT_EQ(file.size(), 788u);
  EXPECT_EQ(load(file), "");
  EXPECT_EQ(error_count, 0);
  const StoreSnapshot store = snapshot_store();
  EXPECT_EQ(store.width, 3);
  EXPECT_EQ(store.height, 2);
  EXPECT_EQ(plane_prefix(picture.pixels, 6), (Bytes{0x05, 0x05, 0x05, 0x01, 0x02, 0x90}));
  EXPECT_EQ(plane_prefix(picture.mask, 6), (Bytes{0xFF, 0xFF, 0x00, 0x01, 0x01, 0x01}));
  // The load zeroes both planes past the picture's 6 bytes, replacing the 0xA5 fill there.
  EXPECT_EQ(Bytes(store.pixels.begin() + 6, store.pixels.end()), repeat(0, PLANE_BYTES - 6));
  EXPECT_EQ(Bytes(store.mask.begin() + 6, store.mask.end()), repeat(0, PLANE_BYTES - 6));
  EXPECT_EQ(store.palette, sample_palette_loaded());
}

// One refused file: name becomes the test's name, and message is the single line the load must
// print.
struct RejectedCase {
  const char* name;
  Bytes file;
  const char* message;
};

class RejectedFile : public Reader, public testing::WithParamInterface<RejectedCase> {};

TEST_P(RejectedFile, reports_one_message_and_leaves_the_store_as_it_was) {
  const StoreSnapshot before = snapshot_store();
  // load returns the captured output, so the expected message carries its newline.
  EXPECT_EQ(load(GetParam().file), std::string(GetParam().message) + "\n");
  EXPECT_EQ(error_count, 1);
  // A refused file changes no byte of the size, planes or palette.
  EXPECT_TRUE(snapshot_store() == before);
}

const Bytes kPalette = sample_palette();

// Only the magic 0x7B is accepted. A header that ends before both sizes are read is refused with
// the size message. So is a negative width or height (0x8000, 0xFFFF) or an area beyond the plane
// (321 x 200, 32767 x 2), even when two negatives multiply to 1 or the area is 0.
INSTANTIATE_TEST_SUITE_P(
    art_reader, RejectedFile,
    testing::Values(
        RejectedCase{"empty_file", {}, "Invalid .ART file"},
        RejectedCase{"wrong_magic", Bytes{0x7A, 0, 1, 0, 1, 0, 0, 0} + kPalette + Bytes{1}, "Invalid .ART file"},
        RejectedCase{"magic_alone", {0x7B}, "Invalid file size"},
        RejectedCase{"magic_and_one_byte", {0x7B, 0x00}, "Invalid file size"},
        RejectedCase{"ends_inside_height", {0x7B, 0x00, 0x05, 0x00, 0x03}, "Invalid file size"},
        RejectedCase{"ends_inside_width", {0x7B, 0x00, 0x05}, "Invalid file size"},
        RejectedCase{"width_321_height_200", art_header(0, 321, 200, 0, 0) + kPalette, "Invalid file size"},
        RejectedCase{"width_200_height_321", art_header(0, 200, 321, 0, 0) + kPalette, "Invalid file size"},
        RejectedCase{"width_32767_height_2", art_header(0, 32767, 2, 0, 0) + kPalette, "Invalid file size"},
        RejectedCase{"negative_width_height_zero", art_header(0, 0x8000, 0, 0, 0) + kPalette, "Invalid file size"},
        RejectedCase{"width_zero_negative_height", art_header(0, 0, 0xFFFF, 0, 0) + kPalette, "Invalid file size"},
        RejectedCase{"both_negative_product_one", art_header(0, 0xFFFF, 0xFFFF, 0, 0) + kPalette + Bytes{1, 2},
                     "Invalid file size"},
        RejectedCase{"both_negative_product_small", art_header(1, 0xFF00, 0xFFFE, 1, 1) + kPalette,
                     "Invalid file size"}),
    test_support::CaseName());

TEST_F(Reader, missing_file_is_reported_and_changes_nothing) {
  const StoreSnapshot before = snapshot_store();
  // load_art_picture is called directly here rather than through load, so the run state is reset
  // by hand before the error count is read.
  reset_run_state();
  testing::internal::CaptureStdout();
  load_art_picture(dir.file("no-such-file.art").c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "File does not exists\n");
  EXPECT_EQ(error_count, 1);
  EXPECT_TRUE(snapshot_store() == before);
}

TEST_F(Reader, the_name_nul_counts_as_missing_even_when_such_a_file_exists) {
  write_file(dir.file("NUL"), three_by_two_file());
  write_file(dir.file("nul"), three_by_two_file());
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  // art_file_exists and load_art_picture get bare names, so the test works inside the scratch
  // directory and returns to the saved one at the end.
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  // Upper-case NUL counts as missing although a file of that name is there.
  EXPECT_EQ(art_file_exists("NUL"), 0);
  EXPECT_EQ(art_file_exists("nul"), 1);  // only the exact name is the device
  reset_run_state();
  testing::internal::CaptureStdout();
  // The load itself gives NUL the missing-file message.
  load_art_picture("NUL");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "File does not exists\n");
  ASSERT_EQ(chdir(previous), 0);
}

struct SizeCase {
  int width;
  int height;
};

class AcceptedSize : public Reader, public testing::WithParamInterface<SizeCase> {};

TEST_P(AcceptedSize, loads_every_row_into_the_planes) {
  const auto [width, height] = GetParam();
  const auto count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  Bytes pixels(count);
  // A pattern with no short period, so a row read from the wrong offset or repeated by mistake
  // would show.
  for (std::size_t i = 0; i < count; ++i) pixels[i] = static_cast<std::uint8_t>(i * 31 + i / 7);
  // No mask flag and raw pixels: the file holds exactly width * height row bytes after the
  // palette.
  EXPECT_EQ(load(art_header(0, width, height, 0, 0) + kPalette + pixels), "");
  EXPECT_EQ(picture.width, width);
  EXPECT_EQ(picture.height, height);
  const StoreSnapshot store = snapshot_store();
  EXPECT_EQ(plane_prefix(picture.pixels, count), pixels);
  EXPECT_EQ(Bytes(store.pixels.begin() + static_cast<long>(count), store.pixels.end()), repeat(0, PLANE_BYTES - count));
  // Without a mask plane the whole mask plane is set to 1, not only the picture's part.
  EXPECT_EQ(store.mask, repeat(1, PLANE_BYTES));
}

// Every area up to the plane's size loads, including 32767 in one direction and zero areas. Test
// names read like 320x200.
INSTANTIATE_TEST_SUITE_P(art_reader, AcceptedSize,
                         testing::Values(SizeCase{320, 200}, SizeCase{200, 320}, SizeCase{32767, 1}, SizeCase{1, 32767},
                                         SizeCase{0, 32767}, SizeCase{32767, 0}, SizeCase{0, 0}, SizeCase{3, 2}),
                         [](const testing::TestParamInfo<SizeCase>& size) {
                           return std::to_string(size.param.width) + "x" + std::to_string(size.param.height);
                         });

// Width 0 leaves no rows to read, yet with the mask flag set the mask plane is zeros instead of
// the 1s of a picture without a mask.
TEST_F(Reader, picture_without_pixels_and_with_a_mask_plane_holds_a_mask_of_zeros) {
  EXPECT_EQ(load(art_header(1, 0, 50, 1, 1) + kPalette), "");
  EXPECT_EQ(snapshot_store().pixels, repeat(0, PLANE_BYTES));
  EXPECT_EQ(snapshot_store().mask, repeat(0, PLANE_BYTES));
}

TEST_F(Reader, any_nonzero_flag_byte_means_yes) {
  // Flag bytes 2 and 255 must act as 1, both for the mask flag and for the packing flags.
  for (const int flag : {1, 2, 255}) {
    SCOPED_TRACE(flag);
    // Pixels packed, mask raw: 2 x 1 picture.
    EXPECT_EQ(load(art_header(flag, 2, 1, flag, 0) + kPalette + Bytes{0x81, 0x33, 0x00, 0xFF}), "");
    // 0x81 0x33 unpacks to two 0x33. The raw mask bytes 0x00 0xFF follow, and the byte past the
    // picture is zero.
    EXPECT_EQ(plane_prefix(picture.pixels, 2), (Bytes{0x33, 0x33}));
    EXPECT_EQ(plane_prefix(picture.mask, 3), (Bytes{0x00, 0xFF, 0x00}));
    // Here the pixels are raw (0x90 0x91) and the mask is packed: 0x81 0x00 unpacks to two zeros.
    EXPECT_EQ(load(art_header(flag, 2, 1, 0, flag) + kPalette + Bytes{0x90, 0x91, 0x81, 0x00}), "");
    EXPECT_EQ(plane_prefix(picture.pixels, 2), (Bytes{0x90, 0x91}));
    EXPECT_EQ(plane_prefix(picture.mask, 3), (Bytes{0x00, 0x00, 0x00}));
  }
}

TEST_F(Reader, palette_keeps_the_top_six_bits_and_missing_bytes_become_zero) {
  // A 0 x 0 picture whose file stops after four palette bytes. Each byte is shifted right by two:
  // 0xFF gives 63, 0x03 gives 0, 0x04 gives 1 and 0x7F gives 31.
  EXPECT_EQ(load(art_header(0, 0, 0, 0, 0) + Bytes{0xFF, 0x03, 0x04, 0x7F}), "");
  const StoreSnapshot store = snapshot_store();
  EXPECT_EQ(Bytes(store.palette.begin(), store.palette.begin() + 4), (Bytes{63, 0, 1, 31}));
  // The palette bytes absent from the file load as zero.
  EXPECT_EQ(Bytes(store.palette.begin() + 4, store.palette.end()), repeat(0, PALETTE_BYTES - 4));
}

TEST_F(Reader, header_cut_short_after_the_sizes_reads_the_flags_as_set) {
  // No flag bytes and no palette: both planes read as packed from an empty stream.
  EXPECT_EQ(load({0x7B, 0x01, 0x02, 0x00, 0x01, 0x00}), "");
  // Width 2, height 1, mask set. A packed row with nothing left to read fills with 0xFF, and the
  // byte after the row stays zero.
  EXPECT_EQ(plane_prefix(picture.pixels, 3), (Bytes{0xFF, 0xFF, 0x00}));
  EXPECT_EQ(plane_prefix(picture.mask, 3), (Bytes{0xFF, 0xFF, 0x00}));
  // No palette bytes at all, so the palette loads as zeros.
  EXPECT_EQ(snapshot_store().palette, repeat(0, PALETTE_BYTES));
}

TEST_F(Reader, mask_rows_missing_after_raw_pixels_repeat_the_last_pixel_row) {
  // Mask flag on, both planes raw, and only the six pixel bytes present: the two missing mask rows
  // take the last pixel row, 4 5 6, twice.
  EXPECT_EQ(load(art_header(1, 3, 2, 0, 0) + kPalette + Bytes{1, 2, 3, 4, 5, 6}), "");
  EXPECT_EQ(plane_prefix(picture.mask, 7), (Bytes{4, 5, 6, 4, 5, 6, 0}));
}

TEST_F(Reader, first_raw_row_cut_short_is_completed_with_zeros_and_repeated) {
  // 4 x 2 raw with only two bytes, so row one is 9 8 followed by zeros.
  EXPECT_EQ(load(art_header(0, 4, 2, 0, 0) + kPalette + Bytes{9, 8}), "");
  EXPECT_EQ(plane_prefix(picture.pixels, 8), (Bytes{9, 8, 0, 0, 9, 8, 0, 0}));  // the missing row repeats it
}

TEST_F(Reader, packed_rows_cut_short_are_filled_with_0xff_in_both_planes) {
  EXPECT_EQ(load(art_header(1, 3, 2, 1, 1) + kPalette + Bytes{0x82, 0x05, 0x01}), "");
  // 0x82 0x05 gives row one. Row two gets the literal 1, then the stream is empty and 0xFF fills
  // the rest. The packed mask finds no bytes at all and is all 0xFF.
  EXPECT_EQ(plane_prefix(picture.pixels, 7), (Bytes{5, 5, 5, 1, 0xFF, 0xFF, 0}));
  EXPECT_EQ(plane_prefix(picture.mask, 7), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0}));
}

TEST_F(Reader, bytes_after_the_last_row_and_a_needless_mask_flag_change_nothing) {
  const Bytes plain = art_header(0, 2, 2, 0, 0) + kPalette + Bytes{1, 2, 3, 4};
  ASSERT_EQ(load(plain), "");
  const StoreSnapshot expected = snapshot_store();
  // Back to the 0xA5 fill, so the second load must write every byte the first one did.
  fill_store(7, 9, 0xA5);
  // Mask flag off but mask packing flag on, plus 100 zero bytes after the rows.
  ASSERT_EQ(load(art_header(0, 2, 2, 0, 1) + kPalette + Bytes{1, 2, 3, 4} + repeat(0x00, 100)), "");
  EXPECT_TRUE(snapshot_store() == expected);
}

// read_art_picture is the load without the file: the same message and the same store, but the
// message is returned, not printed or counted. Both start from a store full of 0xA5.
void expect_file_load_matches_memory(const ScratchDir& dir, const Bytes& file) {
  // Both loads start from the same store, so their snapshots can be compared whole.
  fill_store(7, 9, 0xA5);
  const std::string from_file = load_bytes(dir, file);
  const StoreSnapshot loaded = snapshot_store();
  fill_store(7, 9, 0xA5);
  reset_run_state();
  // The stream reads the file's own bytes from position 0.
  ArtInputStream in{file.data(), file.size(), 0};
  // Flushes earlier output so the capture holds only what read_art_picture prints, which must be
  // nothing.
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  const char* message = read_art_picture(in);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(error_count, 0);
  // nullptr means success; otherwise the file load printed the same text plus a newline.
  EXPECT_EQ(message == nullptr ? "" : std::string(message) + "\n", from_file);
  // However long the input, the read never advances past MAX_ART_FILE_BYTES.
  EXPECT_LE(in.position, MAX_ART_FILE_BYTES);
  EXPECT_TRUE(snapshot_store() == loaded);
}

// Also for a file longer than any load consumes: the file load keeps its first MAX_ART_FILE_BYTES.
TEST_F(Reader, loading_from_memory_matches_loading_the_file) {
  // Each pair is a count byte 0x80 and a value of 0x80 or 0x81, so every pixel costs two bytes. A
  // 320 x 200 picture with both planes packed this way makes the longest file a load reads.
  Bytes worst_rows;
  for (std::size_t i = 0; i < 2 * PLANE_BYTES; ++i) {
    worst_rows.push_back(0x80);
    worst_rows.push_back(static_cast<std::uint8_t>(0x80 + i % 2));
  }
  const Bytes longest = art_header(1, 320, 200, 1, 1) + kPalette + worst_rows;
  ASSERT_EQ(longest.size(), MAX_ART_FILE_BYTES);
  // The cases are the example, the longest file with 1000 more bytes, an empty file, and a header
  // cut inside the width.
  const Bytes files[] = {three_by_two_file(), longest + repeat(0x81, 1000), Bytes{}, Bytes{0x7B, 0}};
  for (const Bytes& file : files) {
    SCOPED_TRACE(file.size());
    expect_file_load_matches_memory(dir, file);
  }
}

// The load reads a raw plane's rows straight into the store, past the buffer that holds the rest
// of the file. Wherever the file ends (in the header, at the rows' start, inside a row, between
// the planes, after them), the store must be what the decode of the whole bytes gives: rows cut
// short filled from the row before, planes padded, the mask rows read from their own offset.
TEST_F(Reader, raw_planes_read_into_the_store_load_as_the_bytes_decode) {
  struct Layout {
    const char* name;
    int has_mask, width, height, pixels_compressed, mask_compressed;
  };
  // Each layout gives the mask byte and the two packing flags. no_rows has area 0, and
  // not_art_but_raw_flags is refused for its magic.
  const Layout layouts[] = {
      {"raw_pixels_raw_mask", 1, 7, 5, 0, 0},    {"raw_pixels_no_mask", 0, 7, 5, 0, 1},
      {"raw_pixels_packed_mask", 1, 7, 5, 0, 1}, {"packed_pixels_raw_mask", 1, 7, 5, 1, 0},
      {"full_screen_raw", 1, 320, 200, 0, 0},    {"no_rows", 1, 0, 5, 0, 0},
      {"not_art_but_raw_flags", 1, 7, 5, 0, 0},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    // The store is sized as the layout with zeroed planes, then filled with a pattern whose mask
    // has zeros, so the written file holds mask rows after the pixel rows.
    fill_store(static_cast<std::int16_t>(layout.width), static_cast<std::int16_t>(layout.height), 0);
    const auto area = static_cast<std::size_t>(layout.width * layout.height);
    for (std::size_t i = 0; i < area; ++i) {
      picture.pixels[i] = static_cast<std::uint8_t>(i * 7 + 1);
      picture.mask[i] = static_cast<std::uint8_t>(i % 3 == 0 ? 0 : 0x90 + i % 5);
    }
    Bytes whole(MAX_ART_FILE_BYTES);
    ArtOutputStream out{whole.data(), whole.size(), 0, false};
    write_art_picture(out, static_cast<std::int16_t>(layout.pixels_compressed),
                      static_cast<std::int16_t>(layout.mask_compressed));
    whole.resize(out.size);
    // The mask byte is overwritten from the layout, so raw_pixels_no_mask keeps the written mask
    // rows as bytes after the picture.
    whole[1] = static_cast<std::uint8_t>(layout.has_mask);
    // 0x7A is not the magic, so this file is refused wherever it is cut.
    if (std::string(layout.name) == "not_art_but_raw_flags") whole[0] = 0x7A;
    whole = whole + repeat(0x3C, 9);  // bytes after the last row
    const std::size_t rows = ROWS_OFFSET;
    // The cuts fall inside the palette, at the first row, inside and just after the first plane,
    // one byte short of the second plane's end, at the end of the written file, and after the
    // trailing bytes.
    for (const std::size_t length : {rows - 1, rows, rows + 1, rows + 8, rows + area - 1, rows + area, rows + area + 3,
                                     rows + 2 * area - 1, whole.size() - 9, whole.size()}) {
      // For area 0 some of these cuts lie past the file's end, so they are skipped.
      if (length > whole.size()) continue;
      SCOPED_TRACE(length);
      expect_file_load_matches_memory(dir, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
    }
  }
}

}  // namespace
