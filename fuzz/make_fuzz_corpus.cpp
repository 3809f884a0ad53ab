// make_fuzz_corpus DIR: writes the seed inputs of the fuzz targets into DIR/<target>/: .ART
// files with every flag combination, boundary sizes, short, cut and hostile files; packed rows;
// compression arguments. The files kept in fuzz/corpus are its output, with the PNG seeds of
// make_png_fuzz_corpus.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "art/art_layout.hpp"
#include "art/art_writer.hpp"
#include "art/row_codec.hpp"
#include "picture/picture_store.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Set once by main from its argument before any file is written; put builds every path under it.
std::string out_dir;

// Writes the bytes to out_dir/target/name. It creates the folders first and replaces any file
// already there, so a second run over the same DIR gives the same seeds.
void put(const std::string& target, const std::string& name, const Bytes& bytes) {
  const std::filesystem::path folder = std::filesystem::path(out_dir) / target;
  std::filesystem::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The first size bytes; size must not exceed the input's length.
Bytes cut(const Bytes& bytes, std::size_t size) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
}

// The eight header bytes, laid out by hand without the writer: magic, has-mask flag, width and
// height low byte first, then the two compression flags. Each value is cut to its low byte, so
// width 0xFFFF gives FF FF, which reads back as -1.
Bytes header(int has_mask, int width, int height, int pixels_compressed, int mask_compressed) {
  auto byte = [](int value) { return static_cast<std::uint8_t>(value & 0xFF); };
  return {ART_MAGIC,         byte(has_mask),          byte(width),          byte(width >> 8), byte(height),
          byte(height >> 8), byte(pixels_compressed), byte(mask_compressed)};
}

// Saves the global picture as it stands, so draw must run first; the buffer is sized for the
// largest file and trimmed to what the writer put out.
Bytes saved(std::int16_t pixels_compressed, std::int16_t mask_compressed) {
  Bytes buffer(MAX_ART_FILE_BYTES);
  ArtOutputStream file{buffer.data(), buffer.size(), 0, false};
  write_art_picture(file, pixels_compressed, mask_compressed);
  buffer.resize(file.size);
  return buffer;
}

// A picture of the given size whose rows mix runs, literals and bytes of 0x80 and above; the mask
// holds a 0 (stored) or not (left out).
void draw(int width, int height, bool masked) {
  picture.width = static_cast<std::int16_t>(width);
  picture.height = static_cast<std::int16_t>(height);
  std::memset(picture.pixels, 0, PLANE_BYTES);
  // The whole plane is filled first, so the bytes past the picture's area are 0 for a masked
  // picture and 1 otherwise.
  std::memset(picture.mask, masked ? 0 : 1, PLANE_BYTES);
  // Each palette byte becomes its index mod 64, so every value fits in 6 bits (0 to 63).
  for (std::size_t i = 0; i < PALETTE_BYTES; ++i) (&picture.palette[0][0])[i] = static_cast<std::uint8_t>(i % 64);
  const auto area = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  for (std::size_t i = 0; i < area; ++i) {
    // Three of every seven pixels are 0x11, giving runs of three. The rest are i * 37 cut to a
    // byte: i = 3 gives 0x6F, a literal, and i = 4 gives 0x94, which is 0x80 or above.
    picture.pixels[i] = static_cast<std::uint8_t>(i % 7 < 3 ? 0x11 : i * 37);
    // A masked picture gets 0 at every fifth pixel; every other mask byte is 0x80 to 0x82.
    picture.mask[i] = static_cast<std::uint8_t>(masked && i % 5 == 0 ? 0 : 0x80 + i % 3);
  }
}

void art_files() {
  const std::string target = "fuzz_art_file";
  // Two pictures times four flag pairs give eight files, and each is also cut halfway through its
  // row data.
  for (const bool masked : {false, true}) {
    draw(12, 5, masked);
    for (std::int16_t p = 0; p <= 1; ++p) {
      for (std::int16_t m = 0; m <= 1; ++m) {
        const Bytes file = saved(p, m);
        const std::string name =
            std::string(masked ? "mask" : "nomask") + "_pixels" + std::to_string(p) + "_mask" + std::to_string(m);
        put(target, name + ".art", file);
        put(target, name + "_cut_in_rows.art", cut(file, ROWS_OFFSET + (file.size() - ROWS_OFFSET) / 2));
      }
    }
  }
  // Redrawn so the files below depend only on this picture and not on the loop's last state.
  draw(12, 5, true);
  Bytes flags = saved(1, 0);
  // Byte 1 is the has-mask flag and byte 6 the pixel compression flag; 255 and 2 are values
  // saved() never writes there.
  flags[1] = 0xFF;
  flags[6] = 2;
  put(target, "flag_bytes_2_and_255.art", flags);
  const Bytes packed = saved(1, 1);
  // The first cut falls inside the eight-byte header, and the third ends exactly where the rows
  // would begin.
  put(target, "cut_in_header.art", cut(packed, 5));
  put(target, "cut_in_palette.art", cut(packed, 400));
  put(target, "header_and_palette_only.art", cut(packed, ROWS_OFFSET));
  // Files shorter than a header: empty, the magic alone, the magic with one flag byte, and four
  // other bytes.
  put(target, "empty.art", {});
  put(target, "magic_only.art", {ART_MAGIC});
  put(target, "two_bytes.art", {ART_MAGIC, 0});
  put(target, "not_art.art", {'P', 'K', 3, 4});

  draw(320, 200, true);
  // All pixels are 0x42 and the mask is all zeros, so every 320-byte row packs as runs only.
  std::memset(picture.pixels, 0x42, PLANE_BYTES);
  std::memset(picture.mask, 0, PLANE_BYTES);
  put(target, "320x200_packed.art", saved(1, 1));
  // The widest row an int16 width allows; 0xC3 is above 0x7F, so no pixel can be stored as a
  // literal.
  draw(32767, 1, false);
  std::memset(picture.pixels, 0xC3, 32767);
  put(target, "32767x1_packed.art", saved(1, 1));
  // Zero width at the largest height: 32767 rows of no bytes.
  draw(0, 32767, true);
  put(target, "0x32767_masked.art", saved(0, 0));

  const Bytes palette(PALETTE_BYTES, 0xFC);
  // Builds header, palette and rows by hand, so the rows can break rules the writer keeps.
  auto hostile = [&](const std::string& name, const Bytes& head, const Bytes& rows) {
    Bytes file = head;
    file.insert(file.end(), palette.begin(), palette.end());
    file.insert(file.end(), rows.begin(), rows.end());
    put(target, name, file);
  };
  hostile("run_longer_than_the_row.art", header(1, 4, 2, 1, 1), {0xFF, 0x07, 0xFF, 0x08, 0x81, 0x00, 0x01, 0x02});
  // The last item is a run byte with no value byte after it.
  hostile("value_byte_missing_at_end.art", header(0, 4, 2, 1, 0), {0x81, 0x07, 0x01, 0xC0});
  // The header promises an unpacked mask, but the eight bytes only fill the 4 x 2 pixel plane.
  hostile("raw_mask_missing_after_pixels.art", header(1, 4, 2, 0, 0), {1, 2, 3, 4, 5, 6, 7, 8});
  // 0xFFFF and 0x8000 read as -1 and -32768 in 16 bits.
  hostile("negative_width.art", header(0, 0xFFFF, 2, 0, 0), {});
  hostile("negative_height.art", header(0, 2, 0x8000, 0, 0), {});
  hostile("both_negative.art", header(0, 0xFFFF, 0xFFFF, 0, 0), {});
  // 0x4000 x 4 = 0x10000, whose low 16 bits are zero.
  hostile("area_wraps_to_zero_in_16_bits.art", header(0, 0x4000, 4, 0, 0), {});
  hostile("321x200.art", header(0, 321, 200, 0, 0), {});
  hostile("32767x2.art", header(0, 32767, 2, 1, 0), {});
}

void rows() {
  const std::string target = "fuzz_row_codec";
  // Two bytes of length, low first, then the bytes: the whole input is also packed as a row.
  put(target, "example_row.bin", {10, 0, 0x83, 0x05, 0x00, 0x81, 0xC8, 0x07, 0x80, 0x90, 0x03});
  // Length 0x012C, that is 300, followed by three run items of value 0x11.
  Bytes long_run = {0x2C, 0x01, 0xFF, 0x11, 0xFF, 0x11, 0xAB, 0x11};
  put(target, "run_of_300.bin", long_run);
  // The same length, then 298 bytes of 0x11, so the whole input packs as a row mostly made of
  // runs.
  Bytes same(300, 0x11);
  same[0] = 0x2C;
  same[1] = 0x01;
  put(target, "row_of_300_equal_bytes.bin", same);
  Bytes high;
  // Bytes 0x80 to 0xFF twice, with no two neighbours equal, so each packs to two bytes. The first
  // two read as length 0x8180, which is negative in 16 bits: check_decode takes it as 0, and
  // check_core masks it to 0x0180 = 384.
  for (int i = 0; i < 256; ++i) high.push_back(static_cast<std::uint8_t>(0x80 + i % 128));
  put(target, "high_bytes_without_runs.bin", high);
  put(target, "run_past_the_row_end.bin", {3, 0, 0x84, 0x09, 0x05});
  put(target, "value_byte_missing.bin", {4, 0, 0x82, 0x07, 0xC0});
  // Length 32767 with no stream at all, so decoding runs out at its first item.
  put(target, "stream_ends_at_once.bin", {0xFF, 0x7F});
  // 0x8000 is -32768 as int16; check_core's mask turns it into 0.
  put(target, "negative_length.bin", {0x00, 0x80, 0x81, 0x01});
  // Shorter than the two length bytes, so only the whole-input checks run.
  put(target, "empty.bin", {});
}

// Strings for the compression argument target: digits, signs, spaces, leading zeros, non-numbers,
// and values just past 16, 31 and 32 bits.
void arguments() {
  const std::string target = "fuzz_compression_argument";
  const char* const texts[] = {"0",   "1",   "2",          "-1",         "10",         "abc",
                               "",    "0x1", "-0",         "- 1",        "65536",      " \t1",
                               "+1",  "01",  "1abc",       "1.9",        "65537",      "-65535",
                               "\n0", "+-1", "4294967296", "4294967297", "2147483648", "99999999999999999999"};
  int index = 0;
  for (const char* text : texts) {
    char name[32];
    // Gives the names argument_00.txt to argument_23.txt; the text is written without its
    // terminating zero, so "" gives an empty file.
    std::snprintf(name, sizeof name, "argument_%02d.txt", index++);
    put(target, name, Bytes(text, text + std::strlen(text)));
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  // Exits with 2 on a wrong argument count, and with 1 when the picture planes cannot be obtained.
  if (argc != 2) {
    std::fputs("usage: make_fuzz_corpus DIR\n", stderr);
    return 2;
  }
  out_dir = argv[1];
  // The planes must exist before draw writes into the global picture.
  if (!obtain_picture_planes()) return 1;
  art_files();
  rows();
  arguments();
  return 0;
}
