// The one picture the program holds: two fixed planes of PLANE_BYTES bytes and a 6-bit palette.
#pragma once

#include <cstdint>

#include "artfile.h"
#include "artfile/art_format.hpp"

struct PictureStore {
  std::int16_t width;   // bytes per row of each plane
  std::int16_t height;  // rows in each plane
  // Rows of `width` bytes one after another from the start of the plane. Whenever height > 0,
  // width >= 0 and width x height <= PLANE_BYTES.
  std::uint8_t* pixels;
  std::uint8_t* mask;                        // 0 = transparent pixel, anything else opaque
  std::uint8_t palette[PALETTE_ENTRIES][3];  // components in file order, each 0..63
};

extern PictureStore picture;

// Obtains both planes once for the whole process; later calls keep them. False when memory
// cannot be had.
bool obtain_picture_planes();

// The store as the library takes a picture: its planes themselves, a copy of its palette, and a
// mask plane where the store's mask holds a 0 past the picture, as a load of one leaves it.
artfile_picture store_picture_view();
