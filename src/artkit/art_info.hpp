// Describes how a .ART file is stored: its header, the bytes of each plane, and where it ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Where a file runs out before its last row is complete.
enum ArtFileEnd : int {
  ENDS_AFTER_LAST_ROW,  // nothing is missing
  ENDS_IN_HEADER,       // a compression flag is missing
  ENDS_IN_PALETTE,
  ENDS_IN_PIXEL_ROWS,  // inside pixel row `end_row`
  ENDS_IN_MASK_ROWS,   // inside mask row `end_row`
};

struct ArtFileInfo {
  std::int16_t width;
  std::int16_t height;
  bool has_mask;
  bool pixels_compressed;
  bool mask_compressed;
  std::size_t pixel_plane_bytes;  // bytes of pixel rows in the file
  std::size_t mask_plane_bytes;   // bytes of mask rows in the file; 0 without a mask plane
  ArtFileEnd end;
  std::int32_t end_row;        // the row cut short, counted from 0
  std::size_t used_bytes;      // up to the end of the last row, or the whole file when it ends early
  int palette_bytes_off_grid;  // palette bytes in the file that are not multiples of 4
};

// Walks a file's bytes field by field and row by row, reading every field as the reader does.
// Meant for files the reader accepts; on any bytes it reads nothing outside bytes[0, size) and
// takes a negative width or height as no rows.
ArtFileInfo describe_art_bytes(const std::uint8_t* bytes, std::size_t size);

// Where the file ends early, as in "in pixel row 3" or "in the palette"; "" when it does not.
std::string art_file_end_text(const ArtFileInfo& info);
