// Chooses the raw/packed pair of plane encodings that takes fewest bytes, and saves the store with it.
#pragma once

#include <cstdint>

#include "artfile.h"

// The library's part, which keeps no state of its own.

// The bytes of a plane's rows, raw or packed.
std::int32_t plane_byte_count(const artfile_picture& picture, const std::uint8_t* plane, bool compressed);

// Each plane's row bytes raw ([0]) and packed ([1]); the mask's are 0 when no mask plane is stored.
struct PlaneByteCounts {
  std::int32_t pixels[2];
  std::int32_t mask[2];
};
PlaneByteCounts count_plane_bytes(const artfile_picture& picture);

// The row bytes written with this pair of flags.
std::int32_t trial_byte_count(const PlaneByteCounts& counts, std::int16_t pixels_compressed,
                              std::int16_t mask_compressed);

// Of (raw, raw), (raw, packed), (packed, raw) and (packed, packed), in that order, the first pair
// that counts fewest bytes: ties go to raw.
void choose_smallest_planes(const PlaneByteCounts& counts, std::int16_t& pixels_compressed,
                            std::int16_t& mask_compressed);

// pixconv's part, on its one picture store.

// The pair choose_smallest_planes gives for the store. Leaves count_only at 0 and byte_count at
// the count of the last pair tried, (packed, packed).
void choose_smallest_compression(std::int16_t& pixels_compressed, std::int16_t& mask_compressed);

// Saves with the pair choose_smallest_compression gives.
void save_art_smallest(const char* name);
