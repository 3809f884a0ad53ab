// What topng makes of a picture and what frompng makes of a PNG, for artkit and the web page.
#pragma once

#include <artfile.h>

#include <cstdint>
#include <string>

#include "artkit/png_io.hpp"

// A .ART picture is at most this wide and high: its sizes are signed 16-bit.
inline constexpr std::uint32_t MAX_ART_SIDE = 32767;

// A palette component of 6 bits spread over 8, so that 0 stays 0 and 63 becomes 255.
std::uint8_t widen_component(std::uint8_t component);

// The palette widened component by component, as topng writes it.
void widen_palette(const std::uint8_t (&palette)[ARTFILE_PALETTE_ENTRIES][3],
                   std::uint8_t (&widened)[ARTFILE_PALETTE_ENTRIES][3]);

// Each pixel in its widened palette colour, alpha 0 where the mask byte is 0 and 255 elsewhere,
// as topng --rgba writes it: 4 x width x height bytes into `rgba`.
void rgba_of_picture(const artfile_picture& picture, std::uint8_t* rgba);

// The PNG image topng encodes from the picture: `samples` are its indexes (IMAGE_INDEXED), its
// mask bytes (IMAGE_GREY) or what rgba_of_picture made (IMAGE_RGBA).
PngImage png_image_of_picture(const artfile_picture& picture, ImageKind kind, std::uint8_t* samples);

// Empty when a decoded PNG fits a .ART picture's sides, else the reason it does not.
std::string png_side_problem(const PngImage& image);

// Fills `picture` from a decoded indexed PNG and its mask (null: none) as a load of a .ART file
// with the same contents would: palette narrowed with >> 2, plane bytes past the picture 0, a
// missing mask plane all 1. The image must fit (png_side_problem) and have at most
// ARTFILE_PLANE_BYTES pixels.
void picture_of_png(const PngImage& image, const std::uint8_t* mask, artfile_picture& picture);
