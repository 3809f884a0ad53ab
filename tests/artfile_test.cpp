// The library's C API: decode and encode against what pixconv writes, pictures of the caller's
// size, the header query, decoding to colours, the argument and room checks.
#include "artfile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "test_support.hpp"

using namespace test_support;

namespace {

using PicturePtr = std::unique_ptr<artfile_picture, void (*)(artfile_picture*)>;

// Owns a picture made by artfile_picture_new and frees it with artfile_picture_free. A size the
// library refuses gives a null pointer, and std::unique_ptr never passes a null pointer to its
// deleter.
PicturePtr new_picture(std::int32_t width, std::int32_t height) {
  return PicturePtr(artfile_picture_new(width, height), artfile_picture_free);
}

// Copies the first size bytes of a plane so EXPECT_EQ can compare them with a Bytes value. The
// plane must hold at least that many bytes.
Bytes plane(const std::uint8_t* bytes, std::size_t size) { return Bytes(bytes, bytes + size); }

// Sets struct_size first, as the library checks it on every public struct. The mask-plane rule
// defaults to ARTFILE_MASK_AUTO.
artfile_encode_options storage(std::uint32_t pixels, std::uint32_t mask, std::uint32_t mask_plane = ARTFILE_MASK_AUTO) {
  return {sizeof(artfile_encode_options), pixels, mask, mask_plane};
}

// Encodes into a buffer as large as any file can be, then trims it to the size the library
// reports. A failed encode is recorded, but the test goes on with whatever size came back.
Bytes encoded(const artfile_picture& picture, const artfile_encode_options* options) {
  Bytes out(ARTFILE_MAX_FILE_BYTES);
  std::size_t size = 0;
  EXPECT_EQ(artfile_encode(&picture, options, out.data(), out.size(), &size), ARTFILE_OK);
  out.resize(size);
  return out;
}

// A picture over planes of seven bytes, each 0xEE, so that any byte written shows.
struct SevenBytePlanes {
  // Holds the sentinel pixels: with room for seven, a six-pixel picture leaves the last byte at
  // 0xEE.
  Bytes pixels = Bytes(7, 0xEE);
  Bytes mask = Bytes(7, 0xEE);
  // The picture starts with struct_size set and its other fields zero. The constructor then points
  // it at the two planes and claims a capacity of seven.
  artfile_picture picture = with_size<artfile_picture>();
  SevenBytePlanes() {
    picture.plane_capacity = 7;
    picture.pixels = pixels.data();
    picture.mask = mask.data();
  }
};

// Keeps the eight header bytes only, so an art_header value can be compared without the palette
// and the planes.
Bytes first_8(const Bytes& file) { return Bytes(file.begin(), file.begin() + 8); }

// Queries only the first size bytes, so the same file can be asked about at any prefix. The status
// comes back through the reference.
artfile_header header_of(const Bytes& file, std::size_t size, artfile_status& status) {
  auto header = with_size<artfile_header>();
  status = artfile_read_header(file.data(), size, &header);
  return header;
}

TEST(artfile, a_new_picture_has_the_size_asked_for_and_no_mask_plane) {
  // For 3 x 2 the capacity is width times height, 6. Pixels start at 0 and every mask byte at 1.
  const PicturePtr picture = new_picture(3, 2);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->width, 3);
  EXPECT_EQ(picture->height, 2);
  EXPECT_EQ(picture->plane_capacity, 6U);
  EXPECT_EQ(plane(picture->pixels, 6), repeat(0, 6));
  EXPECT_EQ(plane(picture->mask, 6), repeat(1, 6));
  const artfile_encode_options packed = storage(ARTFILE_STORE_PACKED, ARTFILE_STORE_PACKED);
  // Each row of three zeros packs as 0x82 then 0. The mask flag is 0 because the picture claims no
  // mask plane and every mask byte is 1, so only the pixel plane follows the 768 palette bytes.
  const Bytes expected = art_header(0, 3, 2, 1, 1) + repeat(0, 768) + Bytes{0x82, 0, 0x82, 0};
  EXPECT_EQ(encoded(*picture, &packed), expected);
  // A side may be anything from 0 to 32767. A 321 x 200 picture is 64200 pixels, past the 64000
  // limit, and a negative side is refused.
  EXPECT_NE(new_picture(0, 32767), nullptr);
  EXPECT_EQ(new_picture(321, 200), nullptr);
  EXPECT_EQ(new_picture(-1, 0), nullptr);
}

// Each sample, decoded into planes of exactly its size and encoded in each mode, is byte for byte
// what pixconv writes.
TEST(artfile, decode_then_encode_writes_what_pixconv_writes) {
  // Pairs each storage mode with the argument that makes pixconv write it. The smallest mode is
  // what pixconv writes when given no third argument.
  const std::pair<artfile_encode_options, const char*> modes[] = {
      {storage(ARTFILE_STORE_RAW, ARTFILE_STORE_RAW), "0"},
      {storage(ARTFILE_STORE_PACKED, ARTFILE_STORE_PACKED), "1"},
      {storage(ARTFILE_STORE_SMALLEST, ARTFILE_STORE_SMALLEST), ""}};
  ScratchDir dir;
  for (const std::string& sample : sample_pictures()) {
    const Bytes file = read_file(sample);
    artfile_status status = ARTFILE_OK;
    const artfile_header header = header_of(file, file.size(), status);
    ASSERT_EQ(status, ARTFILE_OK) << sample;
    // The picture is sized from the header, so its planes are exactly the sample's pixel count.
    const PicturePtr picture = new_picture(header.width, header.height);
    ASSERT_EQ(artfile_decode(file.data(), file.size(), picture.get(), nullptr), ARTFILE_OK) << sample;
    for (const auto& [options, argument] : modes) {
      SCOPED_TRACE(sample + " mode " + argument);
      std::vector<std::string> args = {sample, dir.file("out.art")};
      if (*argument != '\0') args.emplace_back(argument);
      ASSERT_EQ(run_pixconv_program(args).status, 0);
      EXPECT_EQ(encoded(*picture, &options), read_file(dir.file("out.art")));
    }
    // Null options must give the same bytes as the smallest mode for both planes under the default
    // mask rule.
    EXPECT_EQ(encoded(*picture, nullptr), encoded(*picture, &modes[2].first));
  }
}

TEST(artfile, decode_fills_only_the_pictures_bytes_and_tells_whether_a_mask_plane_was_there) {
  // In this 3 x 2 file the pixels are packed and the mask is raw. Row one, 82 05, gives three 5s.
  // Row two, 01 02 80 90, gives 1, 2 and 0x90. A byte of 0x80 or more repeats the next byte (byte
  // − 0x7F) times, and a smaller byte stands for itself.
  const Bytes file = art_header(2, 3, 2, 1, 0) + sample_palette() + Bytes{0x82, 0x05, 0x01, 0x02, 0x80, 0x90} +
                     Bytes{0xFF, 0xFF, 0x00, 0x01, 0x01, 0x01};
  // Planes one byte longer than the picture: the byte past it must stay as it was.
  SevenBytePlanes planes;
  artfile_picture& picture = planes.picture;
  const Bytes& pixels = planes.pixels;
  const Bytes& mask = planes.mask;
  // info receives how many input bytes the decode used and how the pixel plane was stored.
  auto info = with_size<artfile_info>();
  ASSERT_EQ(artfile_decode(file.data(), file.size(), &picture, &info), ARTFILE_OK);
  EXPECT_EQ(picture.width, 3);
  EXPECT_EQ(picture.height, 2);
  EXPECT_EQ(picture.has_mask_plane, 1U);
  EXPECT_EQ(Bytes(&picture.palette[0][0], &picture.palette[0][0] + 768), sample_palette_loaded());
  EXPECT_EQ(pixels, (Bytes{5, 5, 5, 1, 2, 0x90, 0xEE}));
  EXPECT_EQ(mask, (Bytes{0xFF, 0xFF, 0, 1, 1, 1, 0xEE}));
  // The decode uses every byte, because the raw mask plane ends exactly at the file's end.
  EXPECT_EQ(info.used_bytes, file.size());
  EXPECT_EQ(info.pixels_packed, 1U);
  // This decode reuses the planes from the first one, so every byte it leaves alone still shows
  // the earlier values.
  const Bytes no_mask = art_header(0, 2, 2, 0, 1) + sample_palette() + Bytes{7, 8, 9};  // ends early
  ASSERT_EQ(artfile_decode(no_mask.data(), no_mask.size(), &picture, nullptr), ARTFILE_OK);
  EXPECT_EQ(picture.has_mask_plane, 0U);
  // The raw row cut short keeps the row before's byte, as one reused row buffer would.
  EXPECT_EQ(pixels, (Bytes{7, 8, 9, 8, 2, 0x90, 0xEE}));
  // Without a mask plane, the decode sets the picture's four mask bytes to 1. Bytes 4 and 5 lie
  // past this 2 x 2 picture and keep the 1s from the first decode.
  EXPECT_EQ(mask, (Bytes{1, 1, 1, 1, 1, 1, 0xEE}));
}

TEST(artfile, decode_into_planes_too_small_is_refused_before_anything_changes) {
  // A 4 x 2 picture needs eight bytes per plane, but the planes hold only seven. The room check
  // must therefore fail before the size, palette or planes are written.
  const Bytes file = art_header(0, 4, 2, 0, 0) + sample_palette() + repeat(9, 8);
  SevenBytePlanes planes;
  artfile_picture& picture = planes.picture;
  const Bytes& pixels = planes.pixels;
  EXPECT_EQ(artfile_decode(file.data(), file.size(), &picture, nullptr), ARTFILE_NO_ROOM);
  EXPECT_EQ(pixels, repeat(0xEE, 7));
  // The width and the palette keep the zeros the picture started with.
  EXPECT_EQ(picture.width, 0);
  EXPECT_EQ(picture.palette[1][0], 0);
}

// Describes one refused input: its test name, its bytes, and the status that both the decode and
// the header query must give.
struct RefusedCase {
  std::string name;
  Bytes file;
  artfile_status status;
};

class RefusedFile : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedFile, gives_its_status_and_leaves_the_picture_as_it_was) {
  // A 100 x 100 picture fills exactly the 10000 bytes checked below. Sentinels then go into the
  // pixels, the width and one palette component.
  const PicturePtr picture = new_picture(100, 100);
  std::memset(picture->pixels, 0x5A, 10000);
  picture->width = 7;
  picture->palette[9][1] = 3;
  const Bytes& file = GetParam().file;
  EXPECT_EQ(artfile_decode(file.data(), file.size(), picture.get(), nullptr), GetParam().status);
  EXPECT_EQ(picture->width, 7);
  EXPECT_EQ(picture->palette[9][1], 3);
  EXPECT_EQ(plane(picture->pixels, 10000), repeat(0x5A, 10000));
  // The mask keeps the 1s that new_picture gave it.
  EXPECT_EQ(plane(picture->mask, 10000), repeat(1, 10000));
  artfile_status header_status = ARTFILE_OK;
  header_of(file, file.size(), header_status);
  EXPECT_EQ(header_status, GetParam().status) << "the header query answers as the decode";
}

// Empty input and a wrong first byte are not .ART at all. A right first byte with nothing after
// it, or a complete header whose size breaks the bounds, gives BAD_SIZE instead.
INSTANTIATE_TEST_SUITE_P(
    artfile, RefusedFile,
    testing::Values(RefusedCase{"empty", {}, ARTFILE_NOT_ART},
                    RefusedCase{"wrong_magic", Bytes{0x7A} + repeat(0, 800), ARTFILE_NOT_ART},
                    RefusedCase{"magic_only", Bytes{0x7B}, ARTFILE_BAD_SIZE},
                    RefusedCase{"too_big", art_header(0, 321, 200, 0, 0) + sample_palette(), ARTFILE_BAD_SIZE},
                    RefusedCase{"negative_width", art_header(0, -1, 0, 0, 0) + sample_palette(), ARTFILE_BAD_SIZE},
                    RefusedCase{"negative_height", art_header(0, 0, -2, 0, 0) + sample_palette(), ARTFILE_BAD_SIZE}),
    CaseName());

TEST(artfile, statuses_have_the_librarys_own_texts_and_the_version_its_number) {
  EXPECT_STREQ(artfile_status_text(ARTFILE_NOT_ART), "Not an .ART file");
  EXPECT_STREQ(artfile_status_text(ARTFILE_BAD_SIZE), "Picture size outside the format's bounds");
  EXPECT_STREQ(artfile_status_text(ARTFILE_NO_MEMORY), "Out of memory");
  EXPECT_STREQ(artfile_status_text(1), "Unknown status");  // API 1's "file missing", retired
  EXPECT_STREQ(artfile_status_text(4), "Unknown status");  // and its "write failed"
  // For this release, the number is 20000 when the text is 2.0.0.
  EXPECT_STREQ(artfile_version(), "2.0.0");
  EXPECT_EQ(artfile_version_number(), 20000U);
  EXPECT_EQ(artfile_version_number(), std::uint32_t{ARTFILE_VERSION_NUMBER});
}

TEST(artfile, struct_sizes_are_reported_for_every_public_struct) {
  EXPECT_EQ(artfile_struct_size(ARTFILE_STRUCT_PICTURE), sizeof(artfile_picture));
  EXPECT_EQ(artfile_struct_size(ARTFILE_STRUCT_HEADER), sizeof(artfile_header));
  EXPECT_EQ(artfile_struct_size(ARTFILE_STRUCT_INFO), sizeof(artfile_info));
  EXPECT_EQ(artfile_struct_size(ARTFILE_STRUCT_ENCODE_OPTIONS), sizeof(artfile_encode_options));
  EXPECT_EQ(artfile_struct_size(ARTFILE_STRUCT_RGBA_IMAGE), sizeof(artfile_rgba_image));
  EXPECT_EQ(artfile_struct_size(ARTFILE_STRUCT_REFERENCE), sizeof(artfile_reference));
  EXPECT_EQ(artfile_struct_size(ARTFILE_STRUCT_MAP_REPORT), sizeof(artfile_map_report));
  // Identifiers outside the known set, here 0 and 8, give size 0.
  EXPECT_EQ(artfile_struct_size(0), 0U);
  EXPECT_EQ(artfile_struct_size(8), 0U);
}

// A caller that did not set struct_size (or built against a smaller struct) is refused, never
// written past.
TEST(artfile, structs_without_their_size_are_refused) {
  const Bytes file = read_file(sample_pictures().front());
  // A value-initialised header has struct_size 0, so the query refuses it without writing into it.
  artfile_header header{};
  EXPECT_EQ(artfile_read_header(file.data(), file.size(), &header), ARTFILE_BAD_ARGUMENT);
  artfile_info info{};
  EXPECT_EQ(artfile_decode(file.data(), file.size(), nullptr, &info), ARTFILE_BAD_ARGUMENT);
  const PicturePtr picture = new_picture(320, 200);
  // One byte short of the full struct is refused, both by the decode below and by the encode after
  // it.
  picture->struct_size = sizeof(artfile_picture) - 1;
  EXPECT_EQ(artfile_decode(file.data(), file.size(), picture.get(), nullptr), ARTFILE_BAD_ARGUMENT);
  std::size_t size = 0;
  Bytes out(ARTFILE_MAX_FILE_BYTES);
  EXPECT_EQ(artfile_encode(picture.get(), nullptr, out.data(), out.size(), &size), ARTFILE_BAD_ARGUMENT);
  picture->struct_size = sizeof(artfile_picture);
  // The picture is valid again, so only the zero struct_size of the options causes this refusal.
  artfile_encode_options options{};
  EXPECT_EQ(artfile_encode(picture.get(), &options, out.data(), out.size(), &size), ARTFILE_BAD_ARGUMENT);
}

// The header query answers as the decode would for the bytes given, and says when more bytes can
// no longer change that: an incremental loader feeds it byte by byte.
TEST(artfile, the_header_query_settles_once_no_further_byte_can_change_it) {
  // Pairs a file with the shortest prefix from which the header query's answer can no longer
  // change.
  struct Case {
    const char* name;
    Bytes file;
    std::size_t settles_at;  // the fewest bytes that settle it
  };
  // In these cases, a valid header settles only with all eight bytes, a wrong first byte settles
  // at one, and both out-of-bounds sizes settle at six.
  const Case cases[] = {
      {"valid", art_header(1, 96, 64, 1, 0) + sample_palette(), 8},
      {"wrong magic", Bytes{'x', 1, 2, 3, 4, 5, 6, 7}, 1},
      {"too big", art_header(0, 321, 200, 0, 0), 6},
      {"negative width", art_header(0, -5, 1, 0, 0), 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    artfile_status whole_status = ARTFILE_OK;
    const artfile_header whole = header_of(c.file, c.file.size(), whole_status);
    // Prefixes run from 0 to 10 bytes, past the eight-byte header, but never past the file's end.
    for (std::size_t size = 0; size <= c.file.size() && size <= 10; ++size) {
      artfile_status status = ARTFILE_OK;
      const artfile_header header = header_of(c.file, size, status);
      const Bytes cut(c.file.begin(), c.file.begin() + static_cast<long>(size));
      // A 320 x 200 picture has room for any valid size, so the decode's status depends only on
      // the cut bytes.
      const PicturePtr picture = new_picture(320, 200);
      // Settled or not, the query must give the status a decode of the same prefix gives.
      EXPECT_EQ(status, artfile_decode(cut.data(), cut.size(), picture.get(), nullptr)) << size;
      EXPECT_EQ(header.settled, size >= c.settles_at ? 1U : 0U) << size;
      // Once settled, the status and the flags must equal those from the whole file, so a loader
      // can stop feeding bytes.
      if (header.settled != 0) {
        EXPECT_EQ(status, whole_status) << size;
        if (status == ARTFILE_OK) {
          EXPECT_EQ(header.width, whole.width);
          EXPECT_EQ(header.has_mask, whole.has_mask);
          EXPECT_EQ(header.pixels_packed, whole.pixels_packed);
          EXPECT_EQ(header.mask_packed, whole.mask_packed);
        }
      }
    }
  }
  artfile_status status = ARTFILE_OK;
  // Eight bytes give every header field without the palette.
  const artfile_header header = header_of(art_header(1, 96, 64, 1, 0), 8, status);
  EXPECT_EQ(header.width, 96);
  EXPECT_EQ(header.height, 64);
  EXPECT_EQ(header.has_mask, 1U);
  EXPECT_EQ(header.pixels_packed, 1U);
  EXPECT_EQ(header.mask_packed, 0U);
}

// A 2 x 2 picture with a mask: rows padded to the stride, untouched past each row's colours.
TEST(artfile, decode_to_colours_widens_each_component_and_takes_alpha_from_the_mask) {
  // Only entries 1 and 2 are set. Each palette byte in the file holds its component shifted left
  // by two.
  Bytes palette = repeat(0, 768);
  palette[3 * 1 + 0] = 63 << 2;  // entry 1: (63, 0, 32) -> (255, 0, 130)
  palette[3 * 1 + 2] = 32 << 2;
  palette[3 * 2 + 1] = 1 << 2;  // entry 2: (0, 1, 0) -> (0, 4, 0)
  // The raw pixels 1 2 / 2 1 take alpha from the raw mask 0 7 / 255 1. A mask byte of 0 gives
  // alpha 0, and the other values here give 255.
  const Bytes file = art_header(1, 2, 2, 0, 0) + palette + Bytes{1, 2, 2, 1} + Bytes{0, 7, 255, 1};
  Bytes out(2 * 12 - 2, 0xEE);  // stride 12; 20 bytes reach the last row's end
  // Each row is two RGBA pixels, 8 bytes, so a stride of 12 leaves four untouched bytes after row
  // one.
  ASSERT_EQ(artfile_decode_pixels(file.data(), file.size(), ARTFILE_RGBA8, out.data(), 12, out.size()), ARTFILE_OK);
  const Bytes pad = repeat(0xEE, 4);
  const Bytes expected =
      Bytes{255, 0, 130, 0, 0, 4, 0, 255} + pad + Bytes{0, 4, 0, 255, 255, 0, 130, 255} + Bytes{0xEE, 0xEE};
  EXPECT_EQ(out, expected);
  // Capacity 19 is one short of the 20 the two rows reach.
  EXPECT_EQ(artfile_decode_pixels(file.data(), file.size(), ARTFILE_RGBA8, out.data(), 12, 19), ARTFILE_NO_ROOM);
  // A stride of 7 cannot hold an 8-byte row.
  EXPECT_EQ(artfile_decode_pixels(file.data(), file.size(), ARTFILE_RGBA8, out.data(), 7, out.size()),
            ARTFILE_BAD_ARGUMENT);
  EXPECT_EQ(artfile_decode_pixels(file.data(), file.size(), ARTFILE_RGB8, out.data(), 8, out.size()),
            ARTFILE_BAD_ARGUMENT)
      << "a mask plane has no place in RGB";
  // 3 is not a known colour format.
  EXPECT_EQ(artfile_decode_pixels(file.data(), file.size(), 3, out.data(), 8, out.size()), ARTFILE_BAD_ARGUMENT);

  const Bytes no_mask = art_header(0, 2, 1, 0, 0) + palette + Bytes{2, 1};
  Bytes rgb(8, 0xEE);
  // Without a mask plane, RGB8 writes three bytes per pixel: (0, 4, 0) and then (255, 0, 130).
  // That is six of the eight bytes.
  ASSERT_EQ(artfile_decode_pixels(no_mask.data(), no_mask.size(), ARTFILE_RGB8, rgb.data(), 8, rgb.size()), ARTFILE_OK);
  EXPECT_EQ(rgb, (Bytes{0, 4, 0, 255, 0, 130, 0xEE, 0xEE}));
  // Three rows with a stride so large that the last row's end wraps around to 8 bytes.
  const Bytes three_rows = art_header(0, 2, 3, 0, 0) + palette + repeat(1, 6);
  // Two strides wrap to 0, so the last row seems to end at byte 8, well within 22. The expected
  // NO_ROOM means the wrapped sum counts as too little room.
  EXPECT_EQ(artfile_decode_pixels(three_rows.data(), three_rows.size(), ARTFILE_RGBA8, out.data(), SIZE_MAX / 2 + 1,
                                  out.size()),
            ARTFILE_NO_ROOM);
  // No pixels, no buffer needed.
  const Bytes empty = art_header(1, 0, 32767, 0, 0) + palette;
  EXPECT_EQ(artfile_decode_pixels(empty.data(), empty.size(), ARTFILE_RGBA8, nullptr, 0, 0), ARTFILE_OK);
  const Bytes not_art = Bytes{'x'};
  // A one-byte input with a wrong first byte is refused as not .ART.
  EXPECT_EQ(artfile_decode_pixels(not_art.data(), 1, ARTFILE_RGBA8, rgb.data(), 8, rgb.size()), ARTFILE_NOT_ART);
}

// Every buffer short of the file, whatever the plane encodings, is refused with the size needed
// and never written past (the sanitizers watch); the exact size takes the file.
TEST(artfile, a_buffer_too_small_is_refused_with_the_size_needed) {
  // 40 x 3 is 120 pixels, the whole capacity the loop fills.
  const PicturePtr picture = new_picture(40, 3);
  for (std::size_t i = 0; i < 120; ++i) {
    picture->pixels[i] = static_cast<std::uint8_t>(0x80 + i % 3);  // packs to twice its size
    picture->mask[i] = static_cast<std::uint8_t>(i / 10 % 2);      // runs of 10
  }
  // Covers the four fixed raw and packed pairs plus the smallest mode for both planes.
  for (const auto& [p, m] : {std::pair{0U, 0U}, {0U, 1U}, {1U, 0U}, {1U, 1U}, {2U, 2U}}) {
    const artfile_encode_options options = storage(p, m);
    Bytes whole(ARTFILE_MAX_FILE_BYTES);
    std::size_t needed = 0;
    ASSERT_EQ(artfile_encode(picture.get(), &options, whole.data(), whole.size(), &needed), ARTFILE_OK);
    whole.resize(needed);
    // Capacity 0 passes a null buffer, which is accepted when there is no room at all. A null
    // buffer that claims 10 bytes is refused in another test.
    for (std::size_t capacity = 0; capacity <= needed; ++capacity) {
      SCOPED_TRACE(std::to_string(p) + std::to_string(m) + " capacity " + std::to_string(capacity));
      Bytes out(capacity);
      std::size_t size = 0;
      const artfile_status status =
          artfile_encode(picture.get(), &options, capacity == 0 ? nullptr : out.data(), capacity, &size);
      // The needed size is reported even when the encode is refused, so a caller can allocate that
      // much and call again.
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

// The format's bounds are the contract: each side 0 to 32767, at most 64000 pixels, 0 x N valid.
TEST(artfile, encode_takes_exactly_the_sizes_within_the_formats_bounds) {
  struct Case {
    std::int32_t width;
    std::int32_t height;
    bool valid;
  };
  // 32767 x 2 is 65534 pixels, and 1 x 64000 has a side past 32767. 320 x 200 and 250 x 256 are
  // exactly 64000, the largest allowed.
  const Case cases[] = {{200, -1, false},  {-5, 0, false},    {300, -1, false},  {-32768, -32768, false},
                        {321, 200, false}, {32768, 0, false}, {0, 32768, false}, {32767, 2, false},
                        {320, 200, true},  {0, 0, true},      {0, 32767, true},  {32767, 0, true},
                        {32767, 1, true},  {1, 64000, false}, {64000, 1, false}, {250, 256, true}};
  // One buffer serves both planes, and every byte is 1.
  std::vector<std::uint8_t> planes(2 * 64000, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    auto picture = with_size<artfile_picture>();
    picture.width = c.width;
    picture.height = c.height;
    // 64000 bytes of room covers every valid case, so only the size decides the status.
    picture.plane_capacity = 64000;
    picture.pixels = planes.data();
    picture.mask = planes.data() + 64000;
    Bytes out(ARTFILE_MAX_FILE_BYTES);
    std::size_t size = 0;
    const artfile_status status = artfile_encode(&picture, nullptr, out.data(), out.size(), &size);
    ASSERT_EQ(status, c.valid ? ARTFILE_OK : ARTFILE_BAD_ARGUMENT);
    if (!c.valid) continue;
    out.resize(size);
    // Decoding into a picture of the same size checks that each valid size, including the 0-sided
    // ones, survives the round trip.
    const PicturePtr back = new_picture(c.width, c.height);
    ASSERT_EQ(artfile_decode(out.data(), out.size(), back.get(), nullptr), ARTFILE_OK);
    EXPECT_EQ(back->width, c.width);
    EXPECT_EQ(back->height, c.height);
  }
  // The planes must hold the picture.
  auto short_planes = with_size<artfile_picture>();
  short_planes.width = 10;
  short_planes.height = 10;
  // 99 bytes cannot hold 10 x 10 pixels. The mask is null here, and null alone is accepted in the
  // mask-rule test.
  short_planes.plane_capacity = 99;
  short_planes.pixels = planes.data();
  std::size_t size = 0;
  Bytes out(ARTFILE_MAX_FILE_BYTES);
  EXPECT_EQ(artfile_encode(&short_planes, nullptr, out.data(), out.size(), &size), ARTFILE_BAD_ARGUMENT);
}

// Which pictures get a mask plane under each rule; pixconv's rule (ARTFILE_MASK_AUTO) keeps one
// that came with the file unless it spans all 64000 pixels and is opaque.
TEST(artfile, the_mask_plane_rules) {
  struct Case {
    const char* name;
    std::int32_t width;
    std::int32_t height;
    std::uint32_t has_mask_plane;
    std::uint8_t mask_byte;  // every mask byte
    bool null_mask;
    bool written[3];  // AUTO, ALWAYS, NONE
  };
  // "Largest" is 320 x 200, every one of the 64000 pixels. Each case sets the loaded flag, the
  // mask byte, and whether the mask pointer is null.
  const Case cases[] = {
      {"loaded with one, opaque", 3, 2, 1, 1, false, {true, true, false}},
      {"loaded with one, largest, opaque", 320, 200, 1, 1, false, {false, true, false}},
      {"loaded with one, largest, a hole", 320, 200, 1, 0, false, {true, true, false}},
      {"loaded without, opaque", 3, 2, 0, 1, false, {false, true, false}},
      {"loaded without, a hole made", 3, 2, 0, 0, false, {true, true, false}},
      {"loaded with one, no pixels", 0, 5, 1, 1, false, {true, true, false}},
      {"no mask given", 3, 2, 0, 1, true, {false, false, false}},
  };
  std::vector<std::uint8_t> pixels(64000, 4);
  std::vector<std::uint8_t> mask(64000);
  for (const Case& c : cases) {
    // Fills all 64000 bytes, so every picture size sees the same mask byte.
    std::fill(mask.begin(), mask.end(), c.mask_byte);
    auto picture = with_size<artfile_picture>();
    picture.width = c.width;
    picture.height = c.height;
    picture.has_mask_plane = c.has_mask_plane;
    picture.plane_capacity = 64000;
    picture.pixels = pixels.data();
    picture.mask = c.null_mask ? nullptr : mask.data();
    // Tries the rules in the order AUTO, ALWAYS, NONE, which is the order of written.
    for (std::uint32_t rule = ARTFILE_MASK_AUTO; rule <= ARTFILE_MASK_NONE; ++rule) {
      SCOPED_TRACE(std::string(c.name) + ", rule " + std::to_string(rule));
      const artfile_encode_options options = storage(ARTFILE_STORE_RAW, ARTFILE_STORE_RAW, rule);
      Bytes out(ARTFILE_MAX_FILE_BYTES);
      std::size_t size = 0;
      const artfile_status status = artfile_encode(&picture, &options, out.data(), out.size(), &size);
      // ALWAYS with a null mask has no plane to write, so the encode is refused.
      if (c.null_mask && rule == ARTFILE_MASK_ALWAYS) {
        EXPECT_EQ(status, ARTFILE_BAD_ARGUMENT);
        continue;
      }
      ASSERT_EQ(status, ARTFILE_OK);
      const std::size_t area = std::size_t(c.width) * std::size_t(c.height);
      // Byte 1 of the file is the mask flag.
      EXPECT_EQ(out[1], c.written[rule] ? 1 : 0);
      // 776 is the eight-byte header plus the 768-byte palette. Raw storage adds width times
      // height bytes per written plane, so 3 x 2 with a mask gives 788.
      EXPECT_EQ(size, 776 + area * (c.written[rule] ? 2 : 1));
    }
  }
}

TEST(artfile, arguments_outside_the_api_are_refused) {
  const PicturePtr picture = new_picture(4, 4);
  Bytes out(ARTFILE_MAX_FILE_BYTES);
  std::size_t size = 0;
  const artfile_encode_options raw = storage(ARTFILE_STORE_RAW, ARTFILE_STORE_RAW);
  EXPECT_EQ(artfile_encode(nullptr, &raw, out.data(), out.size(), &size), ARTFILE_BAD_ARGUMENT);
  // Storage codes of 3 and up, and mask rule 3, are unknown and refused.
  for (const artfile_encode_options& unknown :
       {storage(3, 0), storage(0, 3), storage(0, 0, 3), storage(0xFFFFFFFF, 0)}) {
    EXPECT_EQ(artfile_encode(picture.get(), &unknown, out.data(), out.size(), &size), ARTFILE_BAD_ARGUMENT);
  }
  // A null size pointer is refused even when there is room.
  EXPECT_EQ(artfile_encode(picture.get(), &raw, out.data(), out.size(), nullptr), ARTFILE_BAD_ARGUMENT);
  // A null buffer that claims 10 bytes is refused.
  EXPECT_EQ(artfile_encode(picture.get(), &raw, nullptr, 10, &size), ARTFILE_BAD_ARGUMENT);
  EXPECT_EQ(artfile_decode(nullptr, 5, picture.get(), nullptr), ARTFILE_BAD_ARGUMENT);
  auto header = with_size<artfile_header>();
  EXPECT_EQ(artfile_read_header(nullptr, 5, &header), ARTFILE_BAD_ARGUMENT);
  EXPECT_EQ(artfile_read_header(out.data(), 5, nullptr), ARTFILE_BAD_ARGUMENT);
  auto no_planes = with_size<artfile_picture>();
  no_planes.plane_capacity = 16;  // null planes that claim to hold a 4 x 4 picture
  no_planes.width = 4;
  no_planes.height = 4;
  EXPECT_EQ(artfile_encode(&no_planes, &raw, out.data(), out.size(), &size), ARTFILE_BAD_ARGUMENT);
  EXPECT_EQ(artfile_decode(out.data(), out.size(), &no_planes, nullptr), ARTFILE_BAD_ARGUMENT);
  // Freeing a null picture must do nothing harmful.
  artfile_picture_free(nullptr);
}

// Each plane's storage is its own; smallest packs a plane only when that makes it smaller, and a
// plane that is not written keeps the flag asked for (raw under smallest), as pixconv writes it.
TEST(artfile, each_planes_storage_is_chosen_on_its_own) {
  const PicturePtr picture = new_picture(4, 1);
  const std::uint8_t even[4] = {1, 1, 0x90, 3};  // 81 01 80 90 03: five bytes, one more than raw
  const std::uint8_t runs[4] = {0, 0, 0, 0};     // 83 00: two bytes
  std::memcpy(picture->pixels, even, 4);
  std::memcpy(picture->mask, runs, 4);
  const artfile_encode_options smallest = storage(ARTFILE_STORE_SMALLEST, ARTFILE_STORE_SMALLEST);
  // Under the smallest mode, the pixels stay raw because five packed bytes would beat four raw
  // ones. The mask packs to two bytes, so the header reads mask 1, pixels raw, mask packed.
  EXPECT_EQ(first_8(encoded(*picture, &smallest)), art_header(1, 4, 1, 0, 1));
  const artfile_encode_options packed_pixels = storage(ARTFILE_STORE_PACKED, ARTFILE_STORE_SMALLEST);
  // Forcing packed pixels still leaves the mask to the smallest mode, which packs it.
  EXPECT_EQ(encoded(*picture, &packed_pixels),
            (art_header(1, 4, 1, 1, 1) + repeat(0, 768) + Bytes{0x81, 1, 0x80, 0x90, 3, 0x83, 0}));
  const artfile_encode_options raw_mask = storage(ARTFILE_STORE_SMALLEST, ARTFILE_STORE_RAW);
  EXPECT_EQ(encoded(*picture, &raw_mask),
            (art_header(1, 4, 1, 0, 0) + repeat(0, 768) + Bytes{1, 1, 0x90, 3, 0, 0, 0, 0}));
  const std::uint8_t tie[4] = {1, 1, 2, 2};  // 81 01 81 02: as long as raw
  std::memcpy(picture->pixels, tie, 4);
  std::memset(picture->mask, 1, 4);  // no mask plane
  // The tie keeps raw pixels, and an all-1 mask writes no mask plane.
  EXPECT_EQ(first_8(encoded(*picture, &smallest)), art_header(0, 4, 1, 0, 0));
  const artfile_encode_options packed_mask = storage(ARTFILE_STORE_RAW, ARTFILE_STORE_PACKED);
  // The mask flag reads 1 as asked, though no mask plane is written.
  EXPECT_EQ(first_8(encoded(*picture, &packed_mask)), art_header(0, 4, 1, 0, 1));
}

// The smallest mode packs each plane once and keeps what it packed; its bytes must be those of
// each plane's own choice, for planes that pack smaller, larger or to a tie, with and without a
// mask, and in buffers with room to pack in place or only just enough.
TEST(artfile, smallest_encode_writes_what_each_planes_choice_gives) {
  struct Case {
    const char* name;
    std::int32_t width;
    std::int32_t height;
    // Gives the byte for pixel index i. The mask member does the same for the mask plane.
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
    const PicturePtr picture = new_picture(c.width, c.height);
    // Capacity is width times height, so the generators cover every pixel and zero rows fill
    // nothing.
    for (std::size_t i = 0; i < picture->plane_capacity; ++i) {
      picture->pixels[i] = c.pixel(i);
      picture->mask[i] = c.mask(i);
    }
    // The smallest of the four fixed pairs, ties to the earlier (raw before packed).
    Bytes expected;
    // Codes 0 and 1 are the two fixed storages.
    for (const std::uint32_t p : {0U, 1U}) {
      for (const std::uint32_t m : {0U, 1U}) {
        const artfile_encode_options pair = storage(p, m);
        const Bytes file = encoded(*picture, &pair);
        // The strict comparison keeps the earlier pair on a tie.
        if (expected.empty() || file.size() < expected.size()) expected = file;
      }
    }
    const artfile_encode_options smallest = storage(ARTFILE_STORE_SMALLEST, ARTFILE_STORE_SMALLEST);
    EXPECT_EQ(encoded(*picture, &smallest), expected);
    // Tries the exact size, one byte more and one byte less. The empty picture still encodes to
    // 776 bytes, so one byte less never underflows.
    for (const std::size_t capacity : {expected.size(), expected.size() + 1, expected.size() - 1}) {
      Bytes out(capacity);
      std::size_t size = 0;
      const artfile_status status = artfile_encode(picture.get(), &smallest, out.data(), capacity, &size);
      // A refused encode reports the full size too.
      EXPECT_EQ(size, expected.size()) << "capacity " << capacity;
      if (capacity < expected.size()) {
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
