// pixconv's chooser: the raw/packed pair of plane encodings that takes fewest bytes, and the save with it.
#pragma once

#include <cstdint>

// The pair choose_smallest_planes gives for the store. Leaves count_only at 0 and byte_count at
// the count of the last pair tried, (packed, packed).
void choose_smallest_compression(std::int16_t& pixels_compressed, std::int16_t& mask_compressed);

// Saves with the pair choose_smallest_compression gives.
void save_art_smallest(const char* name);
