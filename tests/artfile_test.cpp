// The library's C API: decode, encode and choose against what pixconv writes, the argument and
// room checks, and pictures of the library's own.
#include "artfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "test_support.hpp"

using namespace test_support;

namespace {

using PicturePtr = std::unique_ptr<artfile_picture, void (*)(artfile_picture*)>;

PicturePtr new_picture() { return PicturePtr(artfile_picture_new(), artfile_picture_free); }

Bytes plane(const std::uint8_t* bytes) { return Bytes(bytes, bytes + ARTFILE_PLANE_BYTES); }

Bytes encoded(const artfile_picture& picture, artfile_mode mode) {
  Bytes out(ARTFILE_MAX_FILE_BYTES);
  std::size_t size = 0;
  EXPECT_EQ(artfile_encode(&picture, mode, out.data(), out.size(), &size), ARTFILE_OK);
  out.resize(size);
  return out;
}

TEST(artfile, a_new_picture_is_empty_without_a_mask_plane) {
  const PicturePtr picture = new_picture();
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->width, 0);
  EXPECT_EQ(picture->height, 0);
  EXPECT_EQ(plane(picture->pixels), repeat(0, ARTFILE_PLANE_BYTES));
  EXPECT_EQ(plane(picture->mask), repeat(1, ARTFILE_PLANE_BYTES));
  EXPECT_EQ(encoded(*picture, ARTFILE_PACKED), art_header(0, 0, 0, 1, 1) + repeat(0, 768));
}

// Each sample, decoded and encoded in each mode, is byte for byte what pixconv writes.
TEST(artfile, decode_then_encode_writes_what_pixconv_writes) {
  const PicturePtr picture = new_picture();
  const std::pair<artfile_mode, const char*> modes[] = {
      {ARTFILE_RAW, "0"}, {ARTFILE_PACKED, "1"}, {ARTFILE_SMALLEST, ""}};
  ScratchDir dir;
  for (const std::string& sample : sample_pictures()) {
    const Bytes file = read_file(sample);
    ASSERT_EQ(artfile_decode(file.data(), file.size(), picture.get()), ARTFILE_OK) << sample;
    for (const auto& [mode, argument] : modes) {
      SCOPED_TRACE(sample + " mode " + argument);
      std::vector<std::string> args = {sample, dir.file("out.art")};
      if (*argument != '\0') args.emplace_back(argument);
      ASSERT_EQ(run_pixconv_program(args).status, 0);
      EXPECT_EQ(encoded(*picture, mode), read_file(dir.file("out.art")));
    }
  }
}

TEST(artfile, decode_fills_the_callers_planes_and_tells_whether_a_mask_plane_was_there) {
  const PicturePtr picture = new_picture();
  const Bytes file = art_header(2, 3, 2, 1, 0) + sample_palette() + Bytes{0x82, 0x05, 0x01, 0x02, 0x80, 0x90} +
                     Bytes{0xFF, 0xFF, 0x00, 0x01, 0x01, 0x01};
  ASSERT_EQ(artfile_decode(file.data(), file.size(), picture.get()), ARTFILE_OK);
  EXPECT_EQ(picture->width, 3);
  EXPECT_EQ(picture->height, 2);
  EXPECT_EQ(picture->has_mask_plane, 1);
  EXPECT_EQ(Bytes(&picture->palette[0][0], &picture->palette[0][0] + 768), sample_palette_loaded());
  EXPECT_EQ(plane(picture->pixels), (Bytes{5, 5, 5, 1, 2, 0x90} + repeat(0, ARTFILE_PLANE_BYTES - 6)));
  EXPECT_EQ(plane(picture->mask), (Bytes{0xFF, 0xFF, 0, 1, 1, 1} + repeat(0, ARTFILE_PLANE_BYTES - 6)));
  const Bytes no_mask = art_header(0, 2, 2, 0, 1) + sample_palette() + Bytes{7, 8, 9};  // ends early
  ASSERT_EQ(artfile_decode(no_mask.data(), no_mask.size(), picture.get()), ARTFILE_OK);
  EXPECT_EQ(picture->has_mask_plane, 0);
  // The raw row cut short keeps the row before's byte, as one reused row buffer would.
  EXPECT_EQ(plane(picture->pixels), (Bytes{7, 8, 9, 8} + repeat(0, ARTFILE_PLANE_BYTES - 4)));
  EXPECT_EQ(plane(picture->mask), repeat(1, ARTFILE_PLANE_BYTES));
}

struct RefusedCase {
  std::string name;
  Bytes file;
  artfile_status status;
};

class RefusedFile : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedFile, gives_its_status_and_text_and_leaves_the_picture_as_it_was) {
  const PicturePtr picture = new_picture();
  std::memset(picture->pixels, 0x5A, ARTFILE_PLANE_BYTES);
  picture->width = 7;
  picture->palette[9][1] = 3;
  const Bytes pixels_before = plane(picture->pixels);
  const Bytes& file = GetParam().file;
  EXPECT_EQ(artfile_decode(file.data(), file.size(), picture.get()), GetParam().status);
  EXPECT_EQ(picture->width, 7);
  EXPECT_EQ(picture->palette[9][1], 3);
  EXPECT_EQ(plane(picture->pixels), pixels_before);
  EXPECT_EQ(plane(picture->mask), repeat(1, ARTFILE_PLANE_BYTES));
}

INSTANTIATE_TEST_SUITE_P(
    artfile, RefusedFile,
    testing::Values(RefusedCase{"empty", {}, ARTFILE_NOT_ART},
                    RefusedCase{"wrong_magic", Bytes{0x7A} + repeat(0, 800), ARTFILE_NOT_ART},
                    RefusedCase{"magic_only", Bytes{0x7B}, ARTFILE_BAD_SIZE},
                    RefusedCase{"too_big", art_header(0, 321, 200, 0, 0) + sample_palette(), ARTFILE_BAD_SIZE},
                    RefusedCase{"negative_width", art_header(0, -1, 0, 0, 0) + sample_palette(), ARTFILE_BAD_SIZE},
                    RefusedCase{"negative_height", art_header(0, 0, -2, 0, 0) + sample_palette(), ARTFILE_BAD_SIZE}),
    CaseName());

TEST(artfile, status_texts_are_pixconvs_messages) {
  EXPECT_STREQ(artfile_status_text(ARTFILE_FILE_MISSING), "File does not exists");
  EXPECT_STREQ(artfile_status_text(ARTFILE_NOT_ART), "Invalid .ART file");
  EXPECT_STREQ(artfile_status_text(ARTFILE_BAD_SIZE), "Invalid file size");
  EXPECT_STREQ(artfile_status_text(ARTFILE_WRITE_FAILED), "Cannot write output file");
  EXPECT_STREQ(artfile_status_text(ARTFILE_NO_MEMORY), "Not enough memory");
  EXPECT_STREQ(artfile_version(), "1.0.0");
}

// Every buffer short of the file, whatever the plane encodings, is refused with the size needed
// and never written past (the sanitizers watch); the exact size takes the file.
TEST(artfile, a_buffer_too_small_is_refused_with_the_size_needed) {
  const PicturePtr picture = new_picture();
  picture->width = 40;
  picture->height = 3;
  for (std::size_t i = 0; i < 120; ++i) {
    picture->pixels[i] = static_cast<std::uint8_t>(0x80 + i % 3);  // packs to twice its size
    picture->mask[i] = static_cast<std::uint8_t>(i / 10 % 2);      // runs of 10
  }
  for (const auto& [p, m] : {std::pair{0, 0}, {0, 1}, {1, 0}, {1, 1}}) {
    Bytes whole(ARTFILE_MAX_FILE_BYTES);
    std::size_t needed = 0;
    ASSERT_EQ(artfile_encode_planes(picture.get(), p, m, whole.data(), whole.size(), &needed), ARTFILE_OK);
    whole.resize(needed);
    for (std::size_t capacity = 0; capacity <= needed; ++capacity) {
      SCOPED_TRACE(std::to_string(p) + std::to_string(m) + " capacity " + std::to_string(capacity));
      Bytes out(capacity);
      std::size_t size = 0;
      const artfile_status status =
          artfile_encode_planes(picture.get(), p, m, capacity == 0 ? nullptr : out.data(), capacity, &size);
      EXPECT_EQ(size, needed);
      if (capacity < needed) {
        ASSERT_EQ(status, ARTFILE_NO_ROOM);
      } else {
        ASSERT_EQ(status, ARTFILE_OK);
        EXPECT_EQ(out, whole);
      }
    }
  }
}

TEST(artfile, arguments_outside_the_format_are_refused) {
  const PicturePtr picture = new_picture();
  Bytes out(ARTFILE_MAX_FILE_BYTES);
  std::size_t size = 0;
  int p = 0;
  int m = 0;
  EXPECT_EQ(artfile_encode(nullptr, ARTFILE_RAW, out.data(), out.size(), &size), ARTFILE_BAD_ARGUMENT);
  EXPECT_EQ(artfile_encode(picture.get(), static_cast<artfile_mode>(3), out.data(), out.size(), &size),
            ARTFILE_BAD_ARGUMENT);
  EXPECT_EQ(artfile_encode(picture.get(), ARTFILE_RAW, out.data(), out.size(), nullptr), ARTFILE_BAD_ARGUMENT);
  EXPECT_EQ(artfile_encode(picture.get(), ARTFILE_RAW, nullptr, 10, &size), ARTFILE_BAD_ARGUMENT);
  EXPECT_EQ(artfile_encode_planes(picture.get(), 2, 0, out.data(), out.size(), &size), ARTFILE_BAD_ARGUMENT);
  EXPECT_EQ(artfile_decode(nullptr, 5, picture.get()), ARTFILE_BAD_ARGUMENT);
  EXPECT_EQ(artfile_choose_smallest(picture.get(), nullptr, &m), ARTFILE_BAD_ARGUMENT);
  for (const auto& [width, height] : {std::pair<int, int>{321, 200}, {-1, 1}, {32767, 2}}) {
    picture->width = static_cast<std::int16_t>(width);
    picture->height = static_cast<std::int16_t>(height);
    EXPECT_EQ(artfile_encode(picture.get(), ARTFILE_PACKED, out.data(), out.size(), &size), ARTFILE_BAD_ARGUMENT);
    EXPECT_EQ(artfile_choose_smallest(picture.get(), &p, &m), ARTFILE_BAD_ARGUMENT);
  }
  artfile_picture no_planes{};
  EXPECT_EQ(artfile_encode(&no_planes, ARTFILE_RAW, out.data(), out.size(), &size), ARTFILE_BAD_ARGUMENT);
  EXPECT_EQ(artfile_decode(out.data(), out.size(), &no_planes), ARTFILE_BAD_ARGUMENT);
  artfile_picture_free(nullptr);
}

TEST(artfile, the_smallest_choice_packs_a_plane_only_when_it_gets_smaller) {
  const PicturePtr picture = new_picture();
  picture->width = 4;
  picture->height = 1;
  const std::uint8_t even[4] = {1, 1, 0x90, 3};  // 81 01 80 90 03: five bytes, one more than raw
  const std::uint8_t runs[4] = {0, 0, 0, 0};     // 83 00: two bytes
  std::memcpy(picture->pixels, even, 4);
  std::memcpy(picture->mask, runs, 4);
  int p = -1;
  int m = -1;
  ASSERT_EQ(artfile_choose_smallest(picture.get(), &p, &m), ARTFILE_OK);
  EXPECT_EQ(p, 0);
  EXPECT_EQ(m, 1);
  const std::uint8_t tie[4] = {1, 1, 2, 2};  // 81 01 81 02: as long as raw
  std::memcpy(picture->pixels, tie, 4);
  std::memset(picture->mask, 1, ARTFILE_PLANE_BYTES);  // no mask plane: its flag stays 0
  ASSERT_EQ(artfile_choose_smallest(picture.get(), &p, &m), ARTFILE_OK);
  EXPECT_EQ(p, 0);
  EXPECT_EQ(m, 0);
}

// The smallest mode packs each plane once and keeps what it packed; its bytes must be those of
// the four trials' choice, for planes that pack smaller, larger or to a tie, with and without a
// mask, and in buffers with room to pack in place or only just enough.
TEST(artfile, smallest_encode_writes_what_the_four_trials_choose) {
  const PicturePtr picture = new_picture();
  struct Case {
    const char* name;
    std::int16_t width;
    std::int16_t height;
    std::uint8_t (*pixel)(std::size_t);
    std::uint8_t (*mask)(std::size_t);
  };
  const Case cases[] = {
      {"pixels larger packed, mask smaller", 300, 200, [](std::size_t i) { return std::uint8_t(0x80 + i % 7); },
       [](std::size_t i) { return std::uint8_t(i / 50 % 2); }},
      {"pixels smaller, mask larger", 320, 200, [](std::size_t i) { return std::uint8_t(i / 40); },
       [](std::size_t i) { return std::uint8_t(i % 2 == 0 ? 0 : 0x90 + i % 5); }},
      {"tie, no mask", 4, 2, [](std::size_t i) { return std::uint8_t(1 + i / 2); },
       [](std::size_t) { return std::uint8_t(1); }},
      {"larger from the first row on", 64, 3, [](std::size_t i) { return std::uint8_t(0xA0 + i % 2); },
       [](std::size_t i) { return std::uint8_t(i % 3 == 0 ? 0 : 1); }},
      {"larger in its first rows, smaller in all", 64, 10,
       [](std::size_t i) { return std::uint8_t(i < 128 ? 0x80 + i % 2 : 7); },
       [](std::size_t i) { return std::uint8_t(i < 64 ? i % 2 : 0); }},
      {"no rows", 10, 0, [](std::size_t) { return std::uint8_t(5); }, [](std::size_t) { return std::uint8_t(0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    picture->width = c.width;
    picture->height = c.height;
    for (std::size_t i = 0; i < ARTFILE_PLANE_BYTES; ++i) {
      picture->pixels[i] = c.pixel(i);
      picture->mask[i] = c.mask(i);
    }
    int p = -1;
    int m = -1;
    ASSERT_EQ(artfile_choose_smallest(picture.get(), &p, &m), ARTFILE_OK);
    Bytes expected(ARTFILE_MAX_FILE_BYTES);
    std::size_t expected_size = 0;
    ASSERT_EQ(artfile_encode_planes(picture.get(), p, m, expected.data(), expected.size(), &expected_size), ARTFILE_OK);
    expected.resize(expected_size);
    EXPECT_EQ(encoded(*picture, ARTFILE_SMALLEST), expected);
    for (const std::size_t capacity : {expected_size, expected_size + 1, expected_size - 1}) {
      Bytes out(capacity);
      std::size_t size = 0;
      const artfile_status status = artfile_encode(picture.get(), ARTFILE_SMALLEST, out.data(), capacity, &size);
      EXPECT_EQ(size, expected_size) << "capacity " << capacity;
      if (capacity < expected_size) {
        EXPECT_EQ(status, ARTFILE_NO_ROOM) << "capacity " << capacity;
      } else {
        ASSERT_EQ(status, ARTFILE_OK) << "capacity " << capacity;
        out.resize(size);
        EXPECT_EQ(out, expected) << "capacity " << capacity;
      }
    }
  }
}

}  // namespace
