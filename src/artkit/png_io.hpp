// Encodes and decodes PNG images in memory through libpng's low-level API, without transforms.
#pragma once

#include <cstddef>
#include <cstdint>

enum ImageKind : int {
  IMAGE_INDEXED,  // one palette index a pixel
  IMAGE_GREY,     // one 8-bit grey level a pixel
  IMAGE_RGBA,     // four 8-bit samples a pixel: red, green, blue, alpha
};

inline constexpr std::size_t PNG_PALETTE_ENTRIES = 256;
// Room for the reason an encode or a decode fails.
inline constexpr std::size_t PNG_MESSAGE_BYTES = 200;

struct PngImage {
  ImageKind kind;
  std::uint32_t width;
  std::uint32_t height;
  std::uint8_t* samples;                         // rows of width pixels one after another, no gaps
  std::uint8_t palette[PNG_PALETTE_ENTRIES][3];  // indexed: 8-bit components; entries the PNG lacks are 0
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
// IMAGE_GREY takes 8-bit greyscale PNGs. Another kind, more than `capacity` pixels, a file that
// ends early or is damaged is refused, with the reason in `message`. Interlaced PNGs are
// deinterlaced; no sample value is ever changed.
bool decode_png(const std::uint8_t* bytes, std::size_t size, ImageKind wanted, std::size_t capacity, PngImage& image,
                char (&message)[PNG_MESSAGE_BYTES]);
