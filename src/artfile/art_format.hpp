// The .ART file format: its byte layout, described once, and the constants that go with it. The
// library's own; pixconv reaches it through art/art_layout.hpp.
#pragma once

#include <cstddef>
#include <cstdint>

// A .ART file holds one paletted picture of at most PLANE_BYTES one-byte pixels.
//
//   offset  bytes  field
//   0       1      magic: ART_MAGIC, the character '{'
//   1       1      has_mask: 0 = no mask rows follow the pixel rows, any other value = they do
//   2       2      width:  bytes per row of each plane, signed 16-bit, low byte first
//   4       2      height: rows in each plane, signed 16-bit, low byte first
//   6       1      pixels_compressed: 0 = pixel rows raw, any other value = packed
//   7       1      mask_compressed:   0 = mask rows raw, any other value = packed
//                  (present in every file, also when has_mask is 0)
//   8       768    palette: PALETTE_ENTRIES entries of 3 component bytes; a component is held
//                  in memory as byte >> 2 (0..63) and written back as component << 2
//   776     ...    height pixel rows (palette indexes), row 0 first
//   ...     ...    height mask rows when has_mask is set (0 = transparent, other = opaque)
//
// width x height, as a signed 32-bit product, is at most PLANE_BYTES. There is no trailer:
// bytes after the last row are never read.
//
// A raw row is exactly width bytes. A packed row is a run of items that decodes to exactly
// width bytes; nothing marks its end, and no item reaches into the next row:
//
//   0x00..0x7F          literal byte: stands for itself
//   0x80..0xFF, value   run packet: (count byte - 127) copies of value, 1 to MAX_RUN
//
// The packer emits a run packet for every run of two or more equal bytes and for a single byte
// of 0x80 or above, a literal for a single byte below 0x80, and cuts longer runs into packets of
// MAX_RUN from their start. A packed row is therefore at most twice its raw length.

inline constexpr std::uint8_t ART_MAGIC = 0x7B;
inline constexpr std::size_t HEADER_BYTES = 8;
inline constexpr std::size_t PALETTE_ENTRIES = 256;
inline constexpr std::size_t PALETTE_BYTES = PALETTE_ENTRIES * 3;
inline constexpr std::size_t PLANE_BYTES = 64000;
inline constexpr int MAX_RUN = 128;
// The longest side a picture can have: its sizes are signed 16-bit.
inline constexpr std::int32_t MAX_SIDE = 32767;

// A picture's size within the format's bounds: each side 0 to MAX_SIDE, at most PLANE_BYTES
// pixels (0 x N included).
inline constexpr bool size_in_bounds(std::int32_t width, std::int32_t height) {
  return width >= 0 && height >= 0 && width <= MAX_SIDE && height <= MAX_SIDE &&
         std::int64_t{width} * height <= std::int64_t{PLANE_BYTES};
}

// Where the first pixel row starts.
inline constexpr std::size_t ROWS_OFFSET = HEADER_BYTES + PALETTE_BYTES;
// The count byte of a run packet is the run length plus this.
inline constexpr int RUN_BIAS = 127;
// The longest file the reader can consume and the writer can produce: two planes, packed at
// their worst.
inline constexpr std::size_t MAX_ART_FILE_BYTES = ROWS_OFFSET + 2 * (2 * PLANE_BYTES);
