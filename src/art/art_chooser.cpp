#include "art/art_chooser.hpp"

#include <cstdint>

#include "art/art_writer.hpp"
#include "art/row_codec.hpp"

namespace {

// The trials keep nothing: their header bytes go to a stream that discards them.
std::int32_t count_plane_bytes(std::int16_t pixels_compressed, std::int16_t mask_compressed) {
  count_only = 1;
  byte_count = 0;
  ArtOutputStream discard{nullptr, 0, 0, false};
  write_art_picture(discard, pixels_compressed, mask_compressed);
  return byte_count;
}

}  // namespace

void choose_smallest_compression(std::int16_t& best_pixels, std::int16_t& best_mask) {
  std::int32_t best_count = 1000000;
  best_pixels = 0;
  best_mask = 0;
  for (std::int16_t pixels_compressed = 0; pixels_compressed <= 1; ++pixels_compressed) {
    for (std::int16_t mask_compressed = 0; mask_compressed <= 1; ++mask_compressed) {
      const std::int32_t count = count_plane_bytes(pixels_compressed, mask_compressed);
      if (count < best_count) {
        best_count = count;
        best_pixels = pixels_compressed;
        best_mask = mask_compressed;
      }
    }
  }
  count_only = 0;
}

void save_art_smallest(const char* name) {
  std::int16_t pixels_compressed = 0;
  std::int16_t mask_compressed = 0;
  choose_smallest_compression(pixels_compressed, mask_compressed);
  save_art_picture(name, pixels_compressed, mask_compressed);
}
