// What topng makes of a picture, for artkit and the web page.
#pragma once

#include <artfile.h>

#include <cstdint>
#include <string>
#include <vector>

#include "conversions/png_io.hpp"

// A picture whose planes hold the largest the format allows (ARTFILE_MAX_PIXELS bytes each), for
// workspaces that take one file after another; null when memory runs out.
artfile_picture* new_largest_picture();

// The palette widened component by component (artfile_widen_component), as topng writes it.
void widen_palette(const std::uint8_t (&palette)[ARTFILE_PALETTE_ENTRIES][3],
                   std::uint8_t (&widened)[ARTFILE_PALETTE_ENTRIES][3]);

// The PNG image topng encodes from the picture: `samples` are its indexes (IMAGE_INDEXED), its
// mask bytes (IMAGE_GREY) or its colours (IMAGE_RGBA, as artfile_decode_pixels gives them).
PngImage png_image_of_picture(const artfile_picture& picture, ImageKind kind, std::uint8_t* samples);

// Empty when the picture has pixels, which a PNG needs, else the reason it has none.
std::string png_pixels_problem(const artfile_picture& picture);

// Encodes the image into `png` (encode_png), to be given back with free_png_bytes: "", or why it
// could not as topng says it.
std::string encode_picture_png(const PngImage& image, PngBytes& png);
