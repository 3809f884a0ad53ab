// Writes the picture store as a .ART file, each plane raw or packed, the mask plane only when needed.
#pragma once

#include <cstdint>

#include "art/row_codec.hpp"

// Writes the whole file to `file`: header, palette, the pixel rows and, when some byte of the
// mask plane is 0, the mask rows. Only the rows go through the row routines, so in count-only
// mode the header and palette are still written and byte_count grows by the row bytes alone.
void write_art_picture(ArtOutputStream& file, std::int16_t pixels_compressed, std::int16_t mask_compressed);

// Writes the picture to the named file, replacing it only once the whole file is written. On
// failure reports "Cannot write output file", and the old file keeps its contents.
void save_art_picture(const char* name, std::int16_t pixels_compressed, std::int16_t mask_compressed);
