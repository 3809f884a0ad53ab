// Encodes and decodes PNG images in memory through libpng's low-level API, without transforms.
#pragma once

#include <cstddef>
#include <cstdint>

enum ImageKind : int {
  IMAGE_INDEXED,  // one palette index a pixel
  IMAGE_GREY,     // one 8-bit grey level a pixel
  IMAGE_RGBA,     // four samples a pixel, 8 or 16 bits each: red, green, blue, alpha
  IMAGE_ANY,      // decoding only: an indexed PNG as IMAGE_INDEXED, any other as IMAGE_RGBA
};

inline constexpr std::size_t PNG_PALETTE_ENTRIES = 256;
// Room for the reason an encode or a decode fails.
inline constexpr std::size_t PNG_MESSAGE_BYTES = 200;
// The largest PNG file decode_png takes. A picture of 64000 pixels needs about 65 KB of image
// data stored without compression; the rest leaves room for generous metadata.
inline constexpr std::size_t PNG_FILE_BYTES_LIMIT = std::size_t{4} * 1024 * 1024;

struct PngImage {
  ImageKind kind;
  std::uint32_t width;
  std::uint32_t height;
  std::uint8_t* samples;                                 // rows of width pixels one after another, no gaps
  std::uint8_t palette[PNG_PALETTE_ENTRIES][3];          // indexed: 8-bit components; entries the PNG lacks are 0
  int palette_entries = 0;                               // decoding, indexed: the entries the PNG has
  std::uint8_t palette_alpha[PNG_PALETTE_ENTRIES] = {};  // decoding, indexed: each entry's alpha (tRNS), else 255
  int depth = 8;                                         // RGBA: bits a sample, 8 or 16 (two bytes, high first)
  bool has_transparency = false;                         // decoding: an alpha channel or a tRNS chunk
};

// A PNG file in memory, grown with realloc. Give it back with free_png_bytes.
struct PngBytes {
  std::uint8_t* bytes;
  std::size_t size;
  std::size_t capacity;
};

// Encodes the image as an 8-bit PNG without interlacing: indexed with all 256 palette entries,
// greyscale or RGBA. False when libpng fails or memory runs out, with the reason in `message`
// and `png` empty.
bool encode_png(const PngImage& image, PngBytes& png, char (&message)[PNG_MESSAGE_BYTES]);
void free_png_bytes(PngBytes& png);

// Decodes a PNG of the wanted kind into image.samples, which has room for `capacity` pixels:
// IMAGE_INDEXED takes palette PNGs of any bit depth, each index widened to a byte unchanged;
// IMAGE_GREY takes 8-bit greyscale PNGs; IMAGE_ANY takes every PNG, an indexed one as
// IMAGE_INDEXED and any other as IMAGE_RGBA of its own depth (16 bits stay 16, fewer become 8:
// grey levels of 1, 2 and 4 bits by bit replication), a tRNS colour as alpha 0 and full alpha
// where the PNG has none; it needs room for 8 x capacity bytes. Another kind, more than `capacity` pixels (judged from
// the header, before any row is decoded), a file over PNG_FILE_BYTES_LIMIT, a file that ends
// before its last row or is damaged up to there is refused, with the reason in `message`; so is a
// file over `file_limit` bytes.
// Interlaced PNGs are deinterlaced; but for those widened for IMAGE_ANY, no sample value is ever changed. Decoding
// stops after the last row: later chunks are not looked at. Of the ancillary chunks only tRNS is read, so that hostile
// text or profile chunks cost no memory.
bool decode_png(const std::uint8_t* bytes, std::size_t size, ImageKind wanted, std::size_t capacity, PngImage& image,
                char (&message)[PNG_MESSAGE_BYTES], std::size_t file_limit = PNG_FILE_BYTES_LIMIT);
