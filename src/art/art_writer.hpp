// pixconv's writer: the picture store saved as a .ART file through the library's encode.
#pragma once

#include <cstddef>
#include <cstdint>

#include "art/row_codec.hpp"

// Writes the whole file to `file`, as encode_art_bytes puts it together. In count-only mode the
// header and palette are still written and byte_count grows by the row bytes alone.
void write_art_picture(ArtOutputStream& file, std::int16_t pixels_compressed, std::int16_t mask_compressed);

// Writes the picture to the named file, replacing it only once the whole file is written. On
// failure reports "Cannot write output file", and the old file keeps its contents.
void save_art_picture(const char* name, std::int16_t pixels_compressed, std::int16_t mask_compressed);
