// Writes .ART files: the library's encode on memory, and pixconv's save of its store.
#pragma once

#include <cstddef>
#include <cstdint>

#include "art/row_codec.hpp"
#include "artfile.h"
#include "platform/output_file.hpp"

// The library's part, which keeps no state of its own.

// Whenever height > 0: width >= 0 and width x height <= PLANE_BYTES.
bool picture_fits_planes(const artfile_picture& picture);

// Any 0 anywhere in the mask plane, past the picture too, means the mask plane is stored.
bool mask_plane_needed(const artfile_picture& picture);

// The header and palette, ROWS_OFFSET bytes, into out. The flags go in as their low 8 bits.
void encode_art_header(const artfile_picture& picture, bool has_mask, std::int16_t pixels_compressed,
                       std::int16_t mask_compressed, std::uint8_t* out);

// The whole file into out[0, capacity): header, palette, the pixel rows and, when the mask plane
// is needed, the mask rows; a plane flag that is not 0 packs its rows. Sets `size` also when it
// returns ARTFILE_NO_ROOM (the bytes needed). ARTFILE_BAD_ARGUMENT for a picture outside the
// planes.
artfile_status encode_art_bytes(const artfile_picture& picture, std::int16_t pixels_compressed,
                                std::int16_t mask_compressed, std::uint8_t* out, std::size_t capacity,
                                std::size_t& size);

// Pieces of a file: a stretch of the header and packed rows, a raw plane, then another stretch.
inline constexpr std::size_t MAX_ART_FILE_PIECES = 3;

// The bytes of encode_art_bytes as pieces, without copying a raw plane's rows: `out` gets the
// header and the packed planes one after another, and `pieces` the whole file in order, stretches
// of `out` and the picture's raw planes themselves. The statuses of encode_art_bytes; no `size`.
artfile_status encode_art_pieces(const artfile_picture& picture, std::int16_t pixels_compressed,
                                 std::int16_t mask_compressed, std::uint8_t* out, std::size_t capacity,
                                 FilePiece (&pieces)[MAX_ART_FILE_PIECES], std::size_t& count);

// The same bytes as encode_art_bytes with the pair choose_smallest_planes gives, but each plane
// packed only once: packed where out has room, kept if smaller, else its raw bytes put there.
artfile_status encode_smallest_art_bytes(const artfile_picture& picture, std::uint8_t* out, std::size_t capacity,
                                         std::size_t& size);

// pixconv's part, on its one picture store.

// Writes the whole file to `file`, as encode_art_bytes puts it together. In count-only mode the
// header and palette are still written and byte_count grows by the row bytes alone.
void write_art_picture(ArtOutputStream& file, std::int16_t pixels_compressed, std::int16_t mask_compressed);

// Writes the picture to the named file, replacing it only once the whole file is written. On
// failure reports "Cannot write output file", and the old file keeps its contents.
void save_art_picture(const char* name, std::int16_t pixels_compressed, std::int16_t mask_compressed);
