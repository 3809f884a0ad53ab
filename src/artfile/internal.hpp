// What the library's sources share, and what pixconv's layer takes beyond the public API to keep
// its exact procedures: the decode into planes read in place, the encode into pieces, the plane
// counts of the smallest choice. Not installed; nothing here is exported.
#pragma once

#include <cstddef>
#include <cstdint>

#include "artfile.h"

namespace artfile {

// Every field of a public struct back to zero but struct_size, which is the caller's.
template <class Struct>
void clear_keeping_size(Struct& fields) {
  const std::uint32_t struct_size = fields.struct_size;
  fields = Struct{};
  fields.struct_size = struct_size;
}

// ---- Reading
// The header's fields as a decode reads them, with the decode's status; see artfile_read_header.
artfile_status read_art_header(const std::uint8_t* bytes, std::size_t size, artfile_header& header);

// Decodes bytes[0, size), at most MAX_ART_FILE_BYTES of them, into `picture` as artfile_decode
// does: every check (magic byte, size, the planes' capacity) comes before anything in `picture`
// changes; a file that passes them is decoded to the end of its planes, missing bytes included,
// straight into the caller's planes, [0, width x height) of each. `consumed`: the bytes read.
artfile_status decode_art_bytes(const std::uint8_t* bytes, std::size_t size, artfile_picture& picture,
                                std::size_t& consumed);

// Raw planes that a reader put straight into the picture's planes instead of into the file's bytes.
struct RawPlanesInPlace {
  bool pixels = false;
  bool mask = false;
};

// As above, for a file whose planes flagged in `in_place` were read straight into the picture's
// planes, each whole: `bytes` holds the rest of the file at the same offsets, with a gap of the
// plane's size where each of those planes' rows stand in the file.
artfile_status decode_art_bytes(const std::uint8_t* bytes, std::size_t size, artfile_picture& picture,
                                std::size_t& consumed, RawPlanesInPlace in_place);

// For a file whose first HEADER_BYTES are `header`: the raw planes whose rows stand at offsets
// that the header alone gives, the pixel rows from ROWS_OFFSET and the mask rows right after
// them, each `area` bytes (width x height). None when the decode refuses the header or the pixel
// rows are packed (the mask rows' offset then depends on them).
RawPlanesInPlace raw_planes_at_known_offsets(const std::uint8_t* header, std::size_t& area);

// Walks a file's bytes field by field and row by row, reading every field as the decode does,
// without touching anything outside bytes[0, size). Returns the decode's status; a refused size
// is described as far as its header.
artfile_status describe_art_bytes(const std::uint8_t* bytes, std::size_t size, artfile_info& info);

// The decode and the description in one pass over the rows: the same status, picture and info
// as decode_art_bytes and describe_art_bytes give.
artfile_status decode_described_art_bytes(const std::uint8_t* bytes, std::size_t size, artfile_picture& picture,
                                          artfile_info& info);

// ---- Writing

// A stretch of an encoded file: bytes in the caller's buffer or a raw plane of the picture.
struct ArtPiece {
  const std::uint8_t* bytes;
  std::size_t size;
};

// The picture's size within the format's bounds, its planes holding width x height bytes.
bool picture_in_bounds(const artfile_picture& picture);
std::size_t picture_area(const artfile_picture& picture);

// In bounds, with a mask plane to read when `has_mask`.
bool planes_given(const artfile_picture& picture, bool has_mask);

// Whether the file gets a mask plane, by an ARTFILE_MASK_... rule.
bool mask_plane_written(const artfile_picture& picture, std::uint32_t mask_plane);

// The header and palette, ROWS_OFFSET bytes, into out. The flags go in as their low 8 bits.
void encode_art_header(const artfile_picture& picture, bool has_mask, std::int16_t pixels_compressed,
                       std::int16_t mask_compressed, std::uint8_t* out);

// The whole file into out[0, capacity): header, palette, the pixel rows and, with `has_mask`, the
// mask rows; a plane flag that is not 0 packs its rows. Sets `size` also when it returns
// ARTFILE_NO_ROOM (the bytes needed). ARTFILE_BAD_ARGUMENT for a picture outside the bounds.
artfile_status encode_art_bytes(const artfile_picture& picture, bool has_mask, std::int16_t pixels_compressed,
                                std::int16_t mask_compressed, std::uint8_t* out, std::size_t capacity,
                                std::size_t& size);

// Pieces of a file: a stretch of the header and packed rows, a raw plane, then another stretch.
inline constexpr std::size_t MAX_ART_FILE_PIECES = 3;

// The bytes of encode_art_bytes as pieces, without copying a raw plane's rows: `out` gets the
// header and the packed planes one after another, and `pieces` the whole file in order, stretches
// of `out` and the picture's raw planes themselves. The statuses of encode_art_bytes; no `size`.
artfile_status encode_art_pieces(const artfile_picture& picture, bool has_mask, std::int16_t pixels_compressed,
                                 std::int16_t mask_compressed, std::uint8_t* out, std::size_t capacity,
                                 ArtPiece (&pieces)[MAX_ART_FILE_PIECES], std::size_t& count);

// The same bytes as encode_art_bytes with the pair choose_smallest_planes gives, but each plane
// packed only once: packed where out has room, kept if smaller, else its raw bytes put there.
artfile_status encode_smallest_art_bytes(const artfile_picture& picture, bool has_mask, std::uint8_t* out,
                                         std::size_t capacity, std::size_t& size);

// ---- The smallest choice

// The bytes of a plane's rows, raw or packed.
std::int32_t plane_byte_count(const artfile_picture& picture, const std::uint8_t* plane, bool compressed);

// Each plane's row bytes raw ([0]) and packed ([1]); the mask's are 0 without `has_mask`.
struct PlaneByteCounts {
  std::int32_t pixels[2];
  std::int32_t mask[2];
};
PlaneByteCounts count_plane_bytes(const artfile_picture& picture, bool has_mask);

// The row bytes written with this pair of flags.
std::int32_t trial_byte_count(const PlaneByteCounts& counts, std::int16_t pixels_compressed,
                              std::int16_t mask_compressed);

// Of (raw, raw), (raw, packed), (packed, raw) and (packed, packed), in that order, the first pair
// that counts fewest bytes: ties go to raw.
void choose_smallest_planes(const PlaneByteCounts& counts, std::int16_t& pixels_compressed,
                            std::int16_t& mask_compressed);

}  // namespace artfile
