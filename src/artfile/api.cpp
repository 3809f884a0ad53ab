// The C API: argument checks and status texts around the library's reading and writing.
#include <cstdlib>
#include <cstring>

#include "art_format.hpp"
#include "artfile.h"
#include "internal.hpp"
#include "status_texts.hpp"

static_assert(ARTFILE_PALETTE_ENTRIES == PALETTE_ENTRIES);
static_assert(ARTFILE_PLANE_BYTES == PLANE_BYTES);
static_assert(ARTFILE_MAX_FILE_BYTES == MAX_ART_FILE_BYTES);
static_assert(sizeof(artfile_picture{}.palette) == PALETTE_BYTES);

namespace {

constexpr const char* VERSION_TEXT = "1.0.0";
static_assert(ARTFILE_VERSION_MAJOR == 1 && ARTFILE_VERSION_MINOR == 0 && ARTFILE_VERSION_PATCH == 0,
              "VERSION_TEXT follows the version macros");

// The block artfile_picture_new hands out: the picture, then its two planes.
struct PictureBlock {
  artfile_picture picture;
  std::uint8_t pixels[PLANE_BYTES];
  std::uint8_t mask[PLANE_BYTES];
};

bool holds_planes(const artfile_picture* picture) {
  return picture != nullptr && picture->pixels != nullptr && picture->mask != nullptr;
}

}  // namespace

extern "C" {

const char* artfile_status_text(artfile_status status) {
  switch (status) {
    case ARTFILE_OK: return OK_TEXT;
    case ARTFILE_FILE_MISSING: return FILE_MISSING_TEXT;
    case ARTFILE_NOT_ART: return NOT_ART_TEXT;
    case ARTFILE_BAD_SIZE: return BAD_SIZE_TEXT;
    case ARTFILE_WRITE_FAILED: return WRITE_FAILED_TEXT;
    case ARTFILE_NO_MEMORY: return NO_MEMORY_TEXT;
    case ARTFILE_BAD_ARGUMENT: return BAD_ARGUMENT_TEXT;
    case ARTFILE_NO_ROOM: return NO_ROOM_TEXT;
    case ARTFILE_OUTSIDE_PALETTE: return OUTSIDE_PALETTE_TEXT;
  }
  return UNKNOWN_STATUS_TEXT;
}

const char* artfile_version(void) { return VERSION_TEXT; }

artfile_picture* artfile_picture_new(void) {
  auto* block = static_cast<PictureBlock*>(std::malloc(sizeof(PictureBlock)));
  if (block == nullptr) return nullptr;
  std::memset(&block->picture, 0, sizeof block->picture);
  std::memset(block->pixels, 0, PLANE_BYTES);
  std::memset(block->mask, 1, PLANE_BYTES);
  block->picture.pixels = block->pixels;
  block->picture.mask = block->mask;
  return &block->picture;
}

void artfile_picture_free(artfile_picture* picture) {
  // The picture is the block's first member, so its address is the block's.
  std::free(picture);
}

artfile_status artfile_describe(const uint8_t* bytes, size_t size, artfile_info* info) {
  if (info == nullptr || (bytes == nullptr && size != 0)) return ARTFILE_BAD_ARGUMENT;
  return describe_art_bytes(bytes, size, *info);
}

artfile_status artfile_decode(const uint8_t* bytes, size_t size, artfile_picture* picture) {
  if (!holds_planes(picture) || (bytes == nullptr && size != 0)) return ARTFILE_BAD_ARGUMENT;
  std::size_t consumed = 0;
  return decode_art_bytes(bytes, size, *picture, consumed);
}

artfile_status artfile_decode_described(const uint8_t* bytes, size_t size, artfile_picture* picture,
                                        artfile_info* info) {
  if (!holds_planes(picture) || info == nullptr || (bytes == nullptr && size != 0)) return ARTFILE_BAD_ARGUMENT;
  return decode_described_art_bytes(bytes, size, *picture, *info);
}

artfile_status artfile_encode_planes(const artfile_picture* picture, int pixels_compressed, int mask_compressed,
                                     uint8_t* out, size_t capacity, size_t* size) {
  if (!holds_planes(picture) || size == nullptr || (out == nullptr && capacity != 0)) return ARTFILE_BAD_ARGUMENT;
  if ((pixels_compressed != 0 && pixels_compressed != 1) || (mask_compressed != 0 && mask_compressed != 1)) {
    return ARTFILE_BAD_ARGUMENT;
  }
  return encode_art_bytes(*picture, static_cast<std::int16_t>(pixels_compressed),
                          static_cast<std::int16_t>(mask_compressed), out, capacity, *size);
}

artfile_status artfile_choose_smallest(const artfile_picture* picture, int* pixels_compressed, int* mask_compressed) {
  if (!holds_planes(picture) || pixels_compressed == nullptr || mask_compressed == nullptr) {
    return ARTFILE_BAD_ARGUMENT;
  }
  if (!picture_fits_planes(*picture)) return ARTFILE_BAD_ARGUMENT;
  std::int16_t best_pixels = 0;
  std::int16_t best_mask = 0;
  choose_smallest_planes(count_plane_bytes(*picture), best_pixels, best_mask);
  *pixels_compressed = best_pixels;
  *mask_compressed = best_mask;
  return ARTFILE_OK;
}

artfile_status artfile_encode(const artfile_picture* picture, artfile_mode mode, uint8_t* out, size_t capacity,
                              size_t* size) {
  switch (mode) {
    case ARTFILE_RAW: return artfile_encode_planes(picture, 0, 0, out, capacity, size);
    case ARTFILE_PACKED: return artfile_encode_planes(picture, 1, 1, out, capacity, size);
    case ARTFILE_SMALLEST:
      if (!holds_planes(picture) || size == nullptr || (out == nullptr && capacity != 0)) return ARTFILE_BAD_ARGUMENT;
      return encode_smallest_art_bytes(*picture, out, capacity, *size);
  }
  return ARTFILE_BAD_ARGUMENT;
}

}  // extern "C"
