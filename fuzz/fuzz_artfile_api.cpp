// Fuzz target: any bytes through the library's public API alone, with every buffer of exactly the
// size the API asks for, so that AddressSanitizer sees a byte written or read past it. The header
// query answers as the decode does; a decode with and without its description agree; the colours
// follow the planes; every storage and mask rule encodes into exactly the bytes it reports and
// decodes back to the picture.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "artfile.h"
#include "fuzz_check.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

template <class Struct>
Struct with_size() {
  Struct fields{};
  fields.struct_size = sizeof fields;
  return fields;
}

// A picture whose planes are separate blocks of exactly width x height bytes.
struct ExactPicture {
  Bytes pixels;
  Bytes mask;
  artfile_picture picture = with_size<artfile_picture>();
  explicit ExactPicture(std::size_t area) : pixels(area), mask(area) {
    picture.plane_capacity = static_cast<std::uint32_t>(area);
    picture.pixels = pixels.data();
    picture.mask = mask.data();
  }
};

// memcmp of n bytes, which may be 0 with null pointers (a picture with no pixels has no planes).
bool same_bytes(const void* a, const void* b, std::size_t n) { return n == 0 || std::memcmp(a, b, n) == 0; }

bool same_picture(const artfile_picture& a, const artfile_picture& b) {
  const std::size_t area = std::size_t(a.width) * std::size_t(a.height);
  return a.width == b.width && a.height == b.height && std::memcmp(a.palette, b.palette, sizeof a.palette) == 0 &&
         same_bytes(a.pixels, b.pixels, area) && same_bytes(a.mask, b.mask, area);
}

bool same_info(const artfile_info& a, const artfile_info& b) {
  return a.width == b.width && a.height == b.height && a.has_mask == b.has_mask && a.pixels_packed == b.pixels_packed &&
         a.mask_packed == b.mask_packed && a.end == b.end && a.end_row == b.end_row &&
         a.palette_bytes_off_grid == b.palette_bytes_off_grid && a.pixel_plane_bytes == b.pixel_plane_bytes &&
         a.mask_plane_bytes == b.mask_plane_bytes && a.used_bytes == b.used_bytes &&
         a.trailing_bytes == b.trailing_bytes;
}

// The colours in a buffer of exactly the rows' bytes, and again with a padded stride.
void check_colours(const std::uint8_t* data, std::size_t size, const artfile_picture& picture) {
  const auto width = static_cast<std::size_t>(picture.width);
  const auto height = static_cast<std::size_t>(picture.height);
  for (const std::uint32_t format : {ARTFILE_RGBA8, ARTFILE_RGB8}) {
    const std::size_t channels = format == ARTFILE_RGBA8 ? 4 : 3;
    const std::size_t stride = width * channels + (size % 5);
    Bytes out(height == 0 ? 0 : stride * (height - 1) + width * channels);
    const artfile_status status = artfile_decode_pixels(data, size, format, out.data(), stride, out.size());
    if (format == ARTFILE_RGB8 && picture.has_mask_plane != 0) {
      fuzz_check(status == ARTFILE_BAD_ARGUMENT, "RGB8 refuses a picture with a mask plane");
      continue;
    }
    fuzz_check(status == ARTFILE_OK, "a picture that decodes decodes to colours");
    for (std::size_t y = 0; y < height; ++y) {
      for (std::size_t x = 0; x < width; ++x) {
        const std::uint8_t* colour = out.data() + y * stride + x * channels;
        const std::uint8_t index = picture.pixels[y * width + x];
        for (std::size_t c = 0; c < 3; ++c) {
          fuzz_check(colour[c] == artfile_widen_component(picture.palette[index][c]), "colours widen the palette");
        }
        if (channels == 4) fuzz_check(colour[3] == (picture.mask[y * width + x] == 0 ? 0 : 255), "alpha is the mask");
      }
    }
  }
}

// Each storage pair and mask rule: asked with no room first, then into exactly the size needed.
void check_encodes(const artfile_picture& picture) {
  const std::size_t area = std::size_t(picture.width) * std::size_t(picture.height);
  for (std::uint32_t rule = ARTFILE_MASK_AUTO; rule <= ARTFILE_MASK_NONE; ++rule) {
    for (std::uint32_t pixels = ARTFILE_STORE_RAW; pixels <= ARTFILE_STORE_SMALLEST; ++pixels) {
      for (std::uint32_t mask = ARTFILE_STORE_RAW; mask <= ARTFILE_STORE_SMALLEST; ++mask) {
        const artfile_encode_options options{sizeof options, pixels, mask, rule};
        std::size_t needed = 0;
        fuzz_check(artfile_encode(&picture, &options, nullptr, 0, &needed) == ARTFILE_NO_ROOM,
                   "no room is refused with the size needed");
        Bytes out(needed);
        std::size_t size = 0;
        fuzz_check(artfile_encode(&picture, &options, out.data(), out.size(), &size) == ARTFILE_OK && size == needed,
                   "the size reported takes the file exactly");
        fuzz_check(size <= ARTFILE_MAX_FILE_BYTES, "no file passes ARTFILE_MAX_FILE_BYTES");
        ExactPicture back(area);
        fuzz_check(artfile_decode(out.data(), out.size(), &back.picture, nullptr) == ARTFILE_OK,
                   "an encoded picture decodes");
        const bool mask_written = back.picture.has_mask_plane != 0;
        fuzz_check(rule != ARTFILE_MASK_ALWAYS || mask_written, "ALWAYS writes a mask plane");
        fuzz_check(rule != ARTFILE_MASK_NONE || !mask_written, "NONE writes none");
        fuzz_check(same_bytes(back.pixels.data(), picture.pixels, area) &&
                       std::memcmp(back.picture.palette, picture.palette, sizeof picture.palette) == 0,
                   "the pixels and palette come back");
        const bool mask_back = mask_written ? same_bytes(back.mask.data(), picture.mask, area)
                                            : std::count(back.mask.begin(), back.mask.end(), 1) == std::ptrdiff_t(area);
        fuzz_check(mask_back, "the mask comes back, or is opaque where no mask plane was written");
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto header = with_size<artfile_header>();
  const artfile_status status = artfile_read_header(data, size, &header);
  auto walked = with_size<artfile_info>();
  fuzz_check(artfile_decode(data, size, nullptr, &walked) == status, "the header query answers as the decode");
  if (status != ARTFILE_OK) return 0;
  const std::size_t area = std::size_t(header.width) * std::size_t(header.height);
  ExactPicture apart(area);
  ExactPicture together(area);
  auto info = with_size<artfile_info>();
  fuzz_check(artfile_decode(data, size, &apart.picture, nullptr) == ARTFILE_OK, "the picture decodes");
  fuzz_check(artfile_decode(data, size, &together.picture, &info) == ARTFILE_OK, "it decodes with its description");
  fuzz_check(same_picture(apart.picture, together.picture), "the description changes nothing in the decode");
  fuzz_check(same_info(info, walked), "the description is the same with the decode or without");
  fuzz_check(apart.picture.has_mask_plane == header.has_mask, "the header query tells the mask plane");
  if (area > 0) {
    ExactPicture short_planes(area - 1);
    fuzz_check(artfile_decode(data, size, &short_planes.picture, nullptr) == ARTFILE_NO_ROOM,
               "planes one byte short are refused");
  }
  check_colours(data, size, apart.picture);
  check_encodes(apart.picture);
  return 0;
}
