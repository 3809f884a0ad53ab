// Writes the picture store with whichever of the four raw/packed plane pairs takes fewest bytes.
#pragma once

#include <cstdint>

// Counts the plane bytes of (raw, raw), (raw, packed), (packed, raw) and (packed, packed), in
// that order, and gives the first pair that counted fewest. Leaves count_only at 0.
void choose_smallest_compression(std::int16_t& pixels_compressed, std::int16_t& mask_compressed);

// Saves with the pair choose_smallest_compression gives.
void save_art_smallest(const char* name);
