// make_png_fuzz_corpus DIR: writes the seed PNGs of fuzz_png_file into DIR/fuzz_png_file/: every
// colour type and bit depth, plain and interlaced, with tRNS, text and other ancillary chunks,
// many small IDAT chunks, boundary sizes and files cut short; and fuzz_frompng_palette's seeds,
// PNGs with REFs, into DIR/fuzz_frompng_palette/. fuzz/corpus holds its output.
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "artfile.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Set by main from its argument before any file is written.
std::string out_dir;

// Writes the bytes to out_dir/target/name, creating the folder first and replacing any file
// already there.
void put_in(const char* target, const std::string& name, const Bytes& bytes) {
  const std::filesystem::path folder = std::filesystem::path(out_dir) / target;
  std::filesystem::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Every seed except the palette ones goes to fuzz_png_file.
void put(const std::string& name, const Bytes& bytes) { put_in("fuzz_png_file", name, bytes); }

struct Shape {
  int colour_type;
  int bit_depth;
  std::uint32_t width;
  std::uint32_t height;
  bool interlaced;
  bool transparency;    // a tRNS chunk
  bool ancillary;       // text chunks of each kind, gamma, physical size, background
  bool small_idat;      // the image data in IDAT chunks of a few bytes
  // Also the number of tRNS alphas given to an indexed picture.
  int palette_entries;  // indexed only
};

// libpng's write callback appends each block to the Bytes set as its io pointer, so the whole file
// builds up in memory.
void append(png_structp png, png_bytep data, std::size_t length) {
  auto* bytes = static_cast<Bytes*>(png_get_io_ptr(png));
  bytes->insert(bytes->end(), data, data + length);
}

// There is nothing to flush when writing to memory.
void flush(png_structp) {}

// Palette and grey pixels are one sample each.
int samples_per_pixel(int colour_type) {
  switch (colour_type) {
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;
  }
}

// Rows of a varied pattern, packed at the shape's depth.
std::vector<Bytes> rows_of(const Shape& shape) {
  // Bits per row, rounded up to bytes. For example, 7 pixels of 16-bit RGB are 7 x 48 = 336 bits,
  // or 42 bytes, and 7 pixels of 1-bit grey are 7 bits, or one byte.
  const std::size_t row_bytes =
      (std::size_t{shape.width} * static_cast<std::size_t>(samples_per_pixel(shape.colour_type) * shape.bit_depth) +
       7) /
      8;
  std::vector<Bytes> rows(shape.height, Bytes(row_bytes));
  // For indexed shapes the values stay below the palette's size, so each index names an entry;
  // other types use the full byte. A one-entry palette is counted as two.
  const int entries = shape.colour_type == PNG_COLOR_TYPE_PALETTE ? shape.palette_entries : 256;
  for (std::uint32_t y = 0; y < shape.height; ++y) {
    for (std::size_t i = 0; i < row_bytes; ++i) {
      rows[y][i] = static_cast<std::uint8_t>((i * 7 + y * 13) % static_cast<std::size_t>(entries > 1 ? entries : 2));
      // Below 8 bits one byte holds several samples, so it is filled from i * 37 + y. The shapes
      // here give such indexed pictures 1 << depth entries, so every packed index still names one.
      if (shape.bit_depth < 8) rows[y][i] = static_cast<std::uint8_t>(i * 37 + y);
    }
  }
  return rows;
}

void add_ancillary(png_structp png, png_infop info) {
  // Kept as static arrays because png_text's key and text fields are non-const char pointers.
  static char keyword[] = "Comment";
  static char text[] = "a picture for the seed corpus, long enough to be worth compressing, compressing, compressing";
  png_text texts[3] = {};
  for (int i = 0; i < 3; ++i) {
    texts[i].key = keyword;
    texts[i].text = text;
  }
  // One text of each kind: plain, zTXt-compressed and compressed iTXt.
  texts[0].compression = PNG_TEXT_COMPRESSION_NONE;
  texts[1].compression = PNG_TEXT_COMPRESSION_zTXt;
  texts[2].compression = PNG_ITXT_COMPRESSION_zTXt;
  png_set_text(png, info, texts, 3);
  // Sets a gamma of 0.45455, 2835 pixels per metre both ways, and an all-zero background.
  png_set_gAMA(png, info, 0.45455);
  png_set_pHYs(png, info, 2835, 2835, PNG_RESOLUTION_METER);
  png_color_16 background{};
  png_set_bKGD(png, info, &background);
}

// Only plain data in this frame: libpng's errors jump back into it.
bool write_png(const Shape& shape, const std::vector<png_bytep>& rows, Bytes& bytes) {
  // The structures are made before setjmp so the error branch can free them.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here. The structures are freed, and the caller gets
  // false along with whatever bytes were already appended.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &bytes, append, flush);
  png_set_check_for_invalid_index(png, 0);
  // An 8-byte compression buffer makes libpng emit the image data as many IDAT chunks of at most 8
  // bytes each.
  if (shape.small_idat) png_set_compression_buffer_size(png, 8);
  png_set_IHDR(png, info, shape.width, shape.height, shape.bit_depth, shape.colour_type,
               shape.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Entry i is (i, 255 - i, i * 3 cut to a byte); art_reference builds its palette from the same
  // colours.
  png_color palette[256];
  for (int i = 0; i < 256; ++i) {
    palette[i] = {static_cast<png_byte>(i), static_cast<png_byte>(255 - i), static_cast<png_byte>(i * 3)};
  }
  png_byte alphas[256];
  // The alpha of entry i is i * 5 cut to a byte.
  for (int i = 0; i < 256; ++i) alphas[i] = static_cast<png_byte>(i * 5);
  // The tRNS colour for grey pictures (1) and RGB pictures (red 2, green and blue 0).
  png_color_16 transparent{};
  transparent.gray = 1;
  transparent.red = 2;
  if (shape.colour_type == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette, shape.palette_entries);
  if (shape.transparency) {
    // An indexed picture gets one alpha per palette entry; other types pass no alphas and use the
    // colour instead.
    png_set_tRNS(png, info, alphas, shape.colour_type == PNG_COLOR_TYPE_PALETTE ? shape.palette_entries : 0,
                 &transparent);
  }
  if (shape.ancillary) add_ancillary(png, info);
  png_write_info(png, info);
  // Seven passes for Adam7 and one otherwise. Each pass hands over every whole row, and libpng
  // keeps the pixels that belong to that pass.
  const int passes = png_set_interlace_handling(png);
  for (int pass = 0; pass < passes; ++pass) {
    for (std::uint32_t y = 0; y < shape.height; ++y) png_write_row(png, rows[y]);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

Bytes make(const Shape& shape) {
  std::vector<Bytes> rows = rows_of(shape);
  std::vector<png_bytep> pointers;
  for (Bytes& row : rows) pointers.push_back(row.data());
  Bytes bytes;
  // On failure a note goes to stderr, and the bytes gathered so far are still returned and
  // written.
  if (!write_png(shape, pointers, bytes)) std::fprintf(stderr, "libpng cannot write a seed\n");
  return bytes;
}

std::string name_of(const Shape& shape) {
  // Indexed by libpng's colour type values 0, 2, 3, 4 and 6; "?" fills the gaps at 1 and 5.
  const char* kinds[] = {"grey", "?", "rgb", "indexed", "grey_alpha", "?", "rgba"};
  return std::string(kinds[shape.colour_type]) + "_" + std::to_string(shape.bit_depth) + "bit_" +
         std::to_string(shape.width) + "x" + std::to_string(shape.height) + (shape.interlaced ? "_interlaced" : "") +
         (shape.transparency ? "_trns" : "") + (shape.ancillary ? "_text" : "") +
         (shape.small_idat ? "_small_idat" : "");
}

void every_type_and_depth() {
  const struct {
    int colour_type;
    std::vector<int> depths;
  } types[] = {{PNG_COLOR_TYPE_GRAY, {1, 2, 4, 8, 16}},
               {PNG_COLOR_TYPE_RGB, {8, 16}},
               {PNG_COLOR_TYPE_PALETTE, {1, 2, 4, 8}},
               {PNG_COLOR_TYPE_GRAY_ALPHA, {8, 16}},
               {PNG_COLOR_TYPE_RGB_ALPHA, {8, 16}}};
  for (const auto& type : types) {
    for (const int depth : type.depths) {
      for (const bool interlaced : {false, true}) {
        // Each is 7 x 5 with no extras. The palette size is 1 << depth, capped at 8 bits: 4-bit
        // gives 16 entries, and 16-bit types get 256, which they never use.
        const Shape shape{type.colour_type, depth, 7, 5, interlaced, false, false, false, 1 << std::min(depth, 8)};
        put(name_of(shape) + ".png", make(shape));
      }
    }
  }
}

void special_shapes() {
  // Covers tRNS on three types, text, small IDATs plain and interlaced, and a three-entry palette.
  // It also covers 1 x 1 interlaced, 320 x 200 and one column past it, widths 32767 and 32768, and
  // height 32767.
  const std::vector<Shape> shapes = {
      {PNG_COLOR_TYPE_PALETTE, 8, 6, 4, false, true, false, false, 256},
      {PNG_COLOR_TYPE_PALETTE, 4, 9, 3, true, true, true, false, 16},
      {PNG_COLOR_TYPE_GRAY, 8, 6, 4, false, true, false, false, 0},
      {PNG_COLOR_TYPE_RGB, 8, 6, 4, false, true, false, false, 0},
      {PNG_COLOR_TYPE_PALETTE, 8, 6, 4, false, false, true, false, 256},
      {PNG_COLOR_TYPE_GRAY, 8, 6, 4, false, false, true, false, 0},
      {PNG_COLOR_TYPE_PALETTE, 8, 12, 6, false, false, false, true, 256},
      {PNG_COLOR_TYPE_PALETTE, 8, 12, 6, true, false, false, true, 256},
      {PNG_COLOR_TYPE_PALETTE, 8, 5, 3, false, false, false, false, 3},
      {PNG_COLOR_TYPE_PALETTE, 8, 1, 1, true, false, false, false, 256},
      {PNG_COLOR_TYPE_PALETTE, 8, 320, 200, false, false, false, false, 256},
      {PNG_COLOR_TYPE_PALETTE, 8, 321, 200, false, false, false, false, 256},
      {PNG_COLOR_TYPE_PALETTE, 8, 32767, 1, false, false, false, false, 256},
      {PNG_COLOR_TYPE_PALETTE, 1, 32768, 1, false, false, false, false, 2},
      {PNG_COLOR_TYPE_GRAY, 8, 1, 32767, false, false, false, false, 0},
  };
  for (const Shape& shape : shapes) put(name_of(shape) + ".png", make(shape));
  // The 4-bit interlaced indexed picture with tRNS and text.
  const Bytes whole = make(shapes[1]);
  // Three quarters of the file ends inside the compressed data.
  put("indexed_cut_in_image_data.png", Bytes(whole.begin(), whole.begin() + static_cast<long>(whole.size() * 3 / 4)));
  // IEND is a 12-byte chunk: length, type and CRC, with no data.
  put("indexed_without_end_chunk.png", Bytes(whole.begin(), whole.end() - 12));
  // The first 8 bytes are the PNG signature alone.
  put("signature_only.png", Bytes(whole.begin(), whole.begin() + 8));
}

// An .ART REF of 7 x 5 whose palette, widened, holds the seed palette's first colours where they
// are 6-bit values, and a mask with holes: made with the library.
Bytes art_reference() {
  // 7 x 5 matches the PNG REF and the pictures, and its 35 pixels are all set below.
  artfile_picture* picture = artfile_picture_new(7, 5);
  for (int i = 0; i < 256; ++i) {
    const int colour[3] = {i, 255 - i, (i * 3) & 0xFF};
    // Shifting right by 2 turns each 8-bit value into 6 bits; 255 becomes 63, the same colour
    // write_png gives entry i.
    for (int c = 0; c < 3; ++c) picture->palette[i][c] = static_cast<std::uint8_t>(colour[c] >> 2);
  }
  for (int i = 0; i < 35; ++i) {
    picture->pixels[i] = static_cast<std::uint8_t>(i * 7);
    // Every fourth pixel gets mask 0, which makes the holes.
    picture->mask[i] = static_cast<std::uint8_t>(i % 4 == 0 ? 0 : 1);
  }
  picture->has_mask_plane = 1;
  Bytes bytes(ARTFILE_MAX_FILE_BYTES);
  std::size_t size = 0;
  // If encoding fails, a note is printed and the bytes are trimmed to whatever size was reported.
  if (artfile_encode(picture, nullptr, bytes.data(), bytes.size(), &size) != ARTFILE_OK) {
    std::fprintf(stderr, "the library cannot write the .ART seed\n");
  }
  artfile_picture_free(picture);
  bytes.resize(size);
  return bytes;
}

// fuzz_frompng_palette's seeds: the options byte, the REF's size, the REF and the PNG, for PNGs
// of every kind against an indexed PNG REF of the seed palette and an .ART REF, each plain and
// with --nearest and --alpha-mask.
void palette_seeds() {
  // Indexed, 8-bit, 7 x 5, with all 256 entries, so its palette is the seed palette.
  const Shape reference_shape{PNG_COLOR_TYPE_PALETTE, 8, 7, 5, false, false, false, false, 256};
  const std::vector<std::pair<const char*, Bytes>> references = {{"png_ref", make(reference_shape)},
                                                                 {"art_ref", art_reference()}};
  const std::vector<Shape> pictures = {
      {PNG_COLOR_TYPE_PALETTE, 8, 7, 5, false, false, false, false, 256},
      {PNG_COLOR_TYPE_PALETTE, 4, 9, 3, true, true, false, false, 16},
      {PNG_COLOR_TYPE_GRAY, 8, 7, 5, false, true, false, false, 0},
      {PNG_COLOR_TYPE_GRAY, 2, 7, 5, false, false, false, false, 0},
      {PNG_COLOR_TYPE_RGB, 8, 7, 5, false, false, false, false, 0},
      {PNG_COLOR_TYPE_RGB, 16, 7, 5, true, false, false, false, 0},
      {PNG_COLOR_TYPE_RGB_ALPHA, 8, 7, 5, false, false, false, false, 0},
      {PNG_COLOR_TYPE_GRAY_ALPHA, 16, 7, 5, false, false, false, false, 0},
  };
  for (const auto& [reference_name, reference] : references) {
    for (const Shape& shape : pictures) {
      // Mappings 2, 4 and 6 set the bits named nearest, alpha_mask and both; mapping / 2 picks the
      // name. Together with two REFs and eight pictures, this gives 64 seeds.
      for (const int mapping : {0, 2, 4, 6}) {
        // Bit 0 marks a PNG REF, recognised by the 'p' of "png_ref".
        const std::uint8_t options = static_cast<std::uint8_t>(mapping | (reference_name[0] == 'p' ? 1 : 0));
        // The REF's size in two bytes, low byte first; the REF and then the PNG follow.
        Bytes seed = {options, static_cast<std::uint8_t>(reference.size() & 0xFF),
                      static_cast<std::uint8_t>(reference.size() >> 8)};
        seed.insert(seed.end(), reference.begin(), reference.end());
        const Bytes png = make(shape);
        seed.insert(seed.end(), png.begin(), png.end());
        const char* const mappings[] = {"exact", "nearest", "alpha_mask", "nearest_alpha_mask"};
        put_in("fuzz_frompng_palette",
               std::string(reference_name) + "_" + name_of(shape) + "_" + mappings[mapping / 2] + ".bin", seed);
      }
    }
  }
}

}  // namespace

// Exits with 2 unless given exactly one directory.
int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fputs("usage: make_png_fuzz_corpus DIR\n", stderr);
    return 2;
  }
  out_dir = argv[1];
  every_type_and_depth();
  special_shapes();
  palette_seeds();
  return 0;
}
