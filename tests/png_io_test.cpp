/*
 * Tests decode_png and encode_png through two helpers: decode hands the decoder a 64000-byte
 * buffer prefilled with 0xEE and records whether any byte past the picture changed, and encode
 * copies the encoded bytes out and frees them. The cases cover round trips of indexed and grey
 * images at edge sizes, indexed files of other depths and interlacing, refused files with their
 * exact messages, every prefix and every flipped byte of small files, and hostile files. Broken
 * inputs start from make_png output and are changed by the byte, CRC and cutting helpers below.
 */
#include "conversions/png_io.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "png_fixtures.hpp"
#include "test_support.hpp"

using namespace test_support;
using namespace png_fixtures;

namespace {

// Sample capacity passed to decode_png; the refusal messages for larger pictures name the same
// 64000.
constexpr std::size_t CAPACITY = 64000;

// On failure only ok and message are meaningful: samples stays 64000 bytes of 0xEE and
// nothing_written_past_the_picture stays false from value-initialisation.
struct Decoded {
  bool ok;
  std::string message;
  PngImage image;
  Bytes samples;
  Bytes palette;
  bool nothing_written_past_the_picture;
};

Decoded decode(const Bytes& png, ImageKind wanted) {
  Decoded result{};
  // The 0xEE fill makes any write beyond width * height visible afterwards.
  result.samples.assign(CAPACITY, 0xEE);
  result.image.samples = result.samples.data();
  char message[PNG_MESSAGE_BYTES] = "";
  result.ok = decode_png(png.data(), png.size(), wanted, CAPACITY, result.image, message);
  result.message = result.ok ? "" : message;
  if (result.ok) {
    // One byte per pixel: a 6 x 5 picture owns bytes 0..29, and bytes 30..63999 must still read
    // 0xEE.
    const std::size_t picture_bytes = std::size_t{result.image.width} * result.image.height;
    result.nothing_written_past_the_picture =
        std::all_of(result.samples.begin() + static_cast<long>(picture_bytes), result.samples.end(),
                    [](std::uint8_t byte) { return byte == 0xEE; });
    result.samples.resize(picture_bytes);
    // The palette is flattened so that entry i occupies bytes 3i..3i+2.
    result.palette.assign(&result.image.palette[0][0], &result.image.palette[0][0] + sizeof result.image.palette);
  }
  return result;
}

// EXPECT_TRUE lets the test go on after a failed encode; the bytes are copied before
// free_png_bytes, so the result owns its data.
Bytes encode(PngImage image) {
  PngBytes png{};
  char message[PNG_MESSAGE_BYTES] = "";
  EXPECT_TRUE(encode_png(image, png, message)) << message;
  Bytes bytes(png.bytes, png.bytes + png.size);
  free_png_bytes(png);
  return bytes;
}

// Each byte is the low 8 bits of a 32-bit draw, so a given seed always yields the same bytes.
Bytes random_bytes(std::size_t count, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(count);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

struct SizeCase {
  std::string name;
  std::uint32_t width;
  std::uint32_t height;
};

class EncodeDecode : public testing::TestWithParam<SizeCase> {};

TEST_P(EncodeDecode, indexed_and_grey_images_come_back_byte_for_byte) {
  const SizeCase& c = GetParam();
  // The seed follows the size, e.g. 37 x 11 gives 7 * 37 + 11 = 270.
  Bytes samples = random_bytes(std::size_t{c.width} * c.height, c.width * 7 + c.height);
  const Bytes palette = random_bytes(PNG_PALETTE_ENTRIES * 3, 99);
  for (const ImageKind kind : {IMAGE_INDEXED, IMAGE_GREY}) {
    SCOPED_TRACE(kind == IMAGE_INDEXED ? "indexed" : "grey");
    // Both kinds share the same samples and palette; the palette is compared only for indexed.
    PngImage image{kind, c.width, c.height, samples.data(), {}};
    std::memcpy(image.palette, palette.data(), palette.size());
    const Decoded decoded = decode(encode(image), kind);
    ASSERT_TRUE(decoded.ok) << decoded.message;
    EXPECT_EQ(decoded.image.width, c.width);
    EXPECT_EQ(decoded.image.height, c.height);
    EXPECT_EQ(decoded.samples, samples);
    if (kind == IMAGE_INDEXED) {
      EXPECT_EQ(decoded.palette, palette);
    }
  }
}

// 320 x 200 fills the 64000-byte capacity exactly, and 32767 x 1 and 1 x 32767 test each side at
// its largest.
INSTANTIATE_TEST_SUITE_P(png_io, EncodeDecode,
                         testing::Values(SizeCase{"one_pixel", 1, 1}, SizeCase{"odd", 37, 11},
                                         SizeCase{"full_plane", 320, 200}, SizeCase{"widest", 32767, 1},
                                         SizeCase{"highest", 1, 32767}),
                         CaseName());

TEST(png_io, rgba_is_written_as_an_8_bit_truecolour_and_alpha_png) {
  Bytes samples = random_bytes(5 * 3 * 4, 5);
  const Bytes png = encode(PngImage{IMAGE_RGBA, 5, 3, samples.data(), {}});
  // The chunk offset points at the length field, so +8 is the start of IHDR data, where byte 8 is
  // bit depth and byte 9 colour type.
  EXPECT_EQ(png.at(chunk_offset(png, "IHDR") + 16), 8);                         // bit depth
  EXPECT_EQ(png.at(chunk_offset(png, "IHDR") + 17), PNG_COLOR_TYPE_RGB_ALPHA);  // colour type
  EXPECT_EQ(decode(png, IMAGE_INDEXED).message,
            "a truecolour-and-alpha PNG, not an indexed one: colours are never reduced; --palette REF maps them to "
            "REF's entries");
}

struct ForeignCase {
  std::string name;
  int bit_depth;
  bool interlaced;
};

class ForeignIndexed : public testing::TestWithParam<ForeignCase> {};

// Other tools write indexed PNGs of fewer bits a pixel, with short palettes, or interlaced.
TEST_P(ForeignIndexed, every_index_is_kept_and_missing_palette_entries_are_0) {
  const ForeignCase& c = GetParam();
  // A palette of 1 << bit_depth entries, e.g. 4 at depth 2, with every sample drawn below that
  // count.
  PngSpec spec{PNG_COLOR_TYPE_PALETTE, c.bit_depth, 13, 9, c.interlaced, 1 << c.bit_depth, {}};
  std::mt19937 random(static_cast<std::uint32_t>(c.bit_depth));
  Bytes expected;
  for (int i = 0; i < 13 * 9; ++i) {
    spec.samples.push_back(static_cast<unsigned>(random() % static_cast<unsigned>(spec.palette_entries)));
    expected.push_back(static_cast<std::uint8_t>(spec.samples.back()));
  }
  const Decoded decoded = decode(make_png(spec), IMAGE_INDEXED);
  ASSERT_TRUE(decoded.ok) << decoded.message;
  EXPECT_EQ(decoded.samples, expected);
  // All 256 entries are checked: those the file gave match the fixture's default colours (i * 3 is
  // cut to 8 bits), and the rest must be zero.
  for (int i = 0; i < 256; ++i) {
    const Bytes entry(decoded.palette.begin() + 3 * i, decoded.palette.begin() + 3 * i + 3);
    const Bytes written = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                           static_cast<std::uint8_t>(i * 3)};
    EXPECT_EQ(entry, i < spec.palette_entries ? written : Bytes(3, 0)) << "entry " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(png_io, ForeignIndexed,
                         testing::Values(ForeignCase{"depth_1", 1, false}, ForeignCase{"depth_2", 2, false},
                                         ForeignCase{"depth_4", 4, false}, ForeignCase{"depth_8_interlaced", 8, true},
                                         ForeignCase{"depth_1_interlaced", 1, true},
                                         ForeignCase{"depth_4_interlaced", 4, true}),
                         CaseName());

TEST(png_io, indexes_past_a_short_palette_are_kept_as_they_are) {
  // Only 2 palette entries, yet samples 200 and 255 point past them; decoding keeps them rather
  // than refusing.
  const PngSpec spec{PNG_COLOR_TYPE_PALETTE, 8, 4, 1, false, 2, {0, 1, 200, 255}};
  const Decoded decoded = decode(make_png(spec), IMAGE_INDEXED);
  ASSERT_TRUE(decoded.ok) << decoded.message;
  EXPECT_EQ(decoded.samples, (Bytes{0, 1, 200, 255}));
  // Bytes 6..767 are entries 2..255, which must all be zero.
  EXPECT_EQ(Bytes(decoded.palette.begin() + 6, decoded.palette.end()), repeat(0, 254 * 3));
}

Bytes small_indexed_png() { return make_png(PNG_COLOR_TYPE_PALETTE, 8, 6, 5); }

// With fix_crcs false the changed chunk keeps its old CRC and so fails the CRC check.
Bytes with_byte_changed(Bytes png, std::size_t offset, std::uint8_t value, bool fix_crcs) {
  png.at(offset) = value;
  if (fix_crcs) fix_chunk_crcs(png);
  return png;
}

Bytes with_crc_broken(Bytes png, const std::string& chunk) {
  const std::size_t offset = chunk_offset(png, chunk);
  // Big-endian chunk length; the CRC follows the 4-byte length, 4-byte type and the data, at
  // offset + 8 + length.
  const std::size_t length = std::size_t{png[offset]} << 24 | std::size_t{png[offset + 1]} << 16 |
                             std::size_t{png[offset + 2]} << 8 | png[offset + 3];
  png.at(offset + 8 + length) ^= 0x01;
  return png;
}

Bytes cut_inside_image_data(Bytes png) {
  // Keeps the first IDAT's length, type and 4 of its data bytes, so the file ends inside that
  // chunk.
  png.resize(chunk_offset(png, "IDAT") + 12);
  return png;
}

Bytes without_iend(Bytes png) {
  // Cuts at IEND's length field, removing the whole IEND chunk.
  png.resize(chunk_offset(png, "IEND"));
  return png;
}

struct RefusedCase {
  std::string name;
  Bytes png;
  ImageKind wanted;
  std::string message;
};

class Refused : public testing::TestWithParam<RefusedCase> {};

TEST_P(Refused, names_the_cause) {
  const RefusedCase& c = GetParam();
  EXPECT_EQ(decode(c.png, c.wanted).message, c.message);
}

const Bytes kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Byte 16 is the high byte of the IHDR width (8 signature bytes, 4 length, 4 type), so 0x7F makes
// the width 0x7F000006 = 2130706438, and 2130706438 * 5 = 10653532190 must be reported without
// overflowing. Byte 19 is the low width byte, so writing 0 makes the width 0; IDAT + 8 is the
// first zlib byte. Both of those changes get their CRCs fixed, so each is refused for its content
// rather than for a CRC mismatch. 321 x 200 = 64200 is just over the limit. Half a signature reads
// as a short PNG, while other text is not a PNG at all.
INSTANTIATE_TEST_SUITE_P(
    png_io, Refused,
    testing::Values(
        RefusedCase{"empty", {}, IMAGE_INDEXED, "not a PNG file"},
        RefusedCase{"text", {'h', 'e', 'l', 'l', 'o', '\n', '\n', '\n', '\n'}, IMAGE_INDEXED, "not a PNG file"},
        RefusedCase{"art_file", art_header(0, 1, 1, 0, 0) + sample_palette() + Bytes{1}, IMAGE_INDEXED,
                    "not a PNG file"},
        RefusedCase{"half_a_signature", Bytes(kSignature.begin(), kSignature.begin() + 4), IMAGE_INDEXED,
                    "the PNG file ends early"},
        RefusedCase{"signature_alone", kSignature, IMAGE_INDEXED, "the PNG file ends early"},
        RefusedCase{"ends_in_image_data", cut_inside_image_data(small_indexed_png()), IMAGE_INDEXED,
                    "the PNG file ends early"},
        RefusedCase{"truecolour", make_png(PNG_COLOR_TYPE_RGB, 8, 4, 4), IMAGE_INDEXED,
                    "a truecolour PNG, not an indexed one: colours are never reduced; --palette REF maps them to REF's "
                    "entries"},
        RefusedCase{"truecolour_16", make_png(PNG_COLOR_TYPE_RGB, 16, 4, 4), IMAGE_INDEXED,
                    "a truecolour PNG, not an indexed one: colours are never reduced; --palette REF maps them to REF's "
                    "entries"},
        RefusedCase{
            "greyscale", make_png(PNG_COLOR_TYPE_GRAY, 8, 4, 4), IMAGE_INDEXED,
            "a greyscale PNG, not an indexed one: colours are never reduced; --palette REF maps them to REF's entries"},
        RefusedCase{"greyscale_and_alpha", make_png(PNG_COLOR_TYPE_GRAY_ALPHA, 8, 4, 4), IMAGE_INDEXED,
                    "a greyscale-and-alpha PNG, not an indexed one: colours are never reduced; --palette REF maps them "
                    "to REF's entries"},
        RefusedCase{"indexed_as_mask", small_indexed_png(), IMAGE_GREY, "an indexed PNG, not an 8-bit greyscale one"},
        RefusedCase{"grey_16_as_mask", make_png(PNG_COLOR_TYPE_GRAY, 16, 4, 4), IMAGE_GREY,
                    "a 16-bit greyscale PNG, not an 8-bit one"},
        RefusedCase{"grey_1_as_mask", make_png(PNG_COLOR_TYPE_GRAY, 1, 4, 4), IMAGE_GREY,
                    "a 1-bit greyscale PNG, not an 8-bit one"},
        RefusedCase{"truecolour_alpha_as_mask", make_png(PNG_COLOR_TYPE_RGB_ALPHA, 8, 4, 4), IMAGE_GREY,
                    "a truecolour-and-alpha PNG, not an 8-bit greyscale one"},
        RefusedCase{"over_64000_pixels", make_png(PNG_COLOR_TYPE_PALETTE, 8, 321, 200), IMAGE_INDEXED,
                    "321 x 200 is 64200 pixels, more than 64000"},
        RefusedCase{"huge_header", with_byte_changed(small_indexed_png(), 16, 0x7F, true), IMAGE_INDEXED,
                    "2130706438 x 5 is 10653532190 pixels, more than 64000"},
        RefusedCase{"image_data_crc", with_crc_broken(small_indexed_png(), "IDAT"), IMAGE_INDEXED,
                    "damaged PNG: IDAT: CRC error"},
        RefusedCase{"header_crc", with_crc_broken(small_indexed_png(), "IHDR"), IMAGE_INDEXED,
                    "damaged PNG: IHDR: CRC error"},
        RefusedCase{"image_data_stream",
                    with_byte_changed(small_indexed_png(), chunk_offset(small_indexed_png(), "IDAT") + 8, 0x55, true),
                    IMAGE_INDEXED, "damaged PNG: IDAT: damaged compressed data"},
        RefusedCase{"zero_width", with_byte_changed(small_indexed_png(), 19, 0, true), IMAGE_INDEXED,
                    "damaged PNG: Invalid IHDR data"}),
    CaseName());

// As lodepng's tests do: every prefix and every byte flipped, under the sanitizers. A prefix
// decodes once it holds the whole image data, and then to the same picture.
TEST(png_io, only_prefixes_with_every_row_decode_and_no_flipped_byte_reads_out_of_bounds) {
  // The second file is 2-bit, interlaced, 9 x 4 with 4 palette entries, so the prefix test also
  // covers packed interlaced rows.
  for (const Bytes& png : {small_indexed_png(), make_png(PngSpec{PNG_COLOR_TYPE_PALETTE, 2, 9, 4, true, 4, {}})}) {
    const Decoded whole = decode(png, IMAGE_INDEXED);
    ASSERT_TRUE(whole.ok) << whole.message;
    // Every strictly shorter prefix, from the empty file up to all but the last byte.
    for (std::size_t size = 0; size < png.size(); ++size) {
      const Decoded decoded = decode(Bytes(png.begin(), png.begin() + static_cast<long>(size)), IMAGE_INDEXED);
      // A prefix decodes exactly when it reaches IEND's offset, i.e. holds all image data; IEND
      // itself is not needed.
      EXPECT_EQ(decoded.ok, size >= chunk_offset(png, "IEND")) << size;
      if (decoded.ok) {
        EXPECT_EQ(decoded.samples, whole.samples) << size;
      } else {
        EXPECT_NE(decoded.message, "") << size;
      }
    }
    for (std::size_t offset = 0; offset < png.size(); ++offset) {
      Bytes flipped = png;
      // Inverts all bits of one byte; a flipped file that still decodes must not have written past
      // width * height.
      flipped[offset] ^= 0xFF;
      const Decoded decoded = decode(flipped, IMAGE_INDEXED);
      if (decoded.ok) {
        EXPECT_TRUE(decoded.nothing_written_past_the_picture) << offset;
      }
    }
  }
}

// --- hostile PNGs: whatever they declare, only the bytes the picture needs are read ---

// 1 GiB of zeros after the rows in the zlib stream, over many IDAT chunks, the last one damaged:
// none of it is inflated or even looked at.
TEST(png_io, decoding_stops_after_the_last_row) {
  // 250 x 256 = 64000 pixels, the whole capacity, followed by 1024 MiB of surplus zeros and a
  // damaged last IDAT that decoding must never reach.
  const Decoded decoded = decode(png_with_surplus_image_data(250, 256, 1024, true), IMAGE_INDEXED);
  ASSERT_TRUE(decoded.ok) << decoded.message;
  ASSERT_EQ(decoded.samples.size(), 64000u);
  for (std::size_t i = 0; i < decoded.samples.size(); ++i) {
    // Sample i is x + y cut to 8 bits, e.g. i = 251 (x 1, y 1) gives 2.
    ASSERT_EQ(decoded.samples[i], static_cast<std::uint8_t>(i % 250 + i / 250)) << i;
  }
  const Decoded without_end = decode(without_iend(small_indexed_png()), IMAGE_INDEXED);
  // A file without IEND still decodes, matching the prefix test above.
  EXPECT_TRUE(without_end.ok) << without_end.message;
}

TEST(png_io, text_chunks_are_skipped_without_being_inflated_and_only_trns_is_reported) {
  // Three zTXt chunks, each inflating to 16 MiB, placed before IDAT; the picture must come out the
  // same.
  const Bytes bomb = with_chunks_before(small_indexed_png(), "IDAT", text_bomb_chunks(3, 16));
  const Decoded decoded = decode(bomb, IMAGE_INDEXED);
  ASSERT_TRUE(decoded.ok) << decoded.message;
  EXPECT_EQ(decoded.samples, decode(small_indexed_png(), IMAGE_INDEXED).samples);
  EXPECT_FALSE(decoded.image.has_transparency);
  // A tRNS chunk with three alphas sets has_transparency, and the samples are unchanged.
  const Bytes transparent = with_chunks_before(small_indexed_png(), "IDAT", png_chunk("tRNS", {0, 128, 255}));
  const Decoded with_trns = decode(transparent, IMAGE_INDEXED);
  ASSERT_TRUE(with_trns.ok) << with_trns.message;
  EXPECT_TRUE(with_trns.image.has_transparency);
  EXPECT_EQ(with_trns.samples, decoded.samples);
}

TEST(png_io, a_file_over_the_size_limit_is_refused_and_a_large_non_png_is_named_as_such) {
  Bytes large = small_indexed_png();
  // A valid PNG padded with zeros to one byte over PNG_FILE_BYTES_LIMIT, which the message gives
  // as 4194304.
  large.resize(PNG_FILE_BYTES_LIMIT + 1, 0);
  EXPECT_EQ(decode(large, IMAGE_INDEXED).message,
            "the PNG file is over 4194304 bytes, more than a picture of 64000 pixels needs");
  large.resize(PNG_FILE_BYTES_LIMIT, 0);
  EXPECT_TRUE(decode(large, IMAGE_INDEXED).ok);  // padding after IEND at the limit is never read
  // An all-zero file over the limit gets the signature message, not the size message.
  EXPECT_EQ(decode(Bytes(PNG_FILE_BYTES_LIMIT + 1, 0), IMAGE_INDEXED).message, "not a PNG file");
}

}  // namespace
