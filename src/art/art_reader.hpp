// Reads .ART files: the library's decode and description on memory, and pixconv's load into its store.
#pragma once

#include <cstddef>
#include <cstdint>

#include "art/row_codec.hpp"
#include "artfile.h"
#include "platform/input_file.hpp"

// The library's part, which keeps no state of its own.

// Decodes bytes[0, size), at most MAX_ART_FILE_BYTES of them, into `picture` as the load does:
// every check (magic byte, size) comes before anything in `picture` changes; a file that passes
// them is decoded to the end of its planes, missing bytes included (see the row routines for
// what they read as), straight into the caller's planes. `consumed`: the bytes read.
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

// pixconv's part, on its one picture store.

// Fills the picture store from the named file. Each failure goes through report_error, before
// anything in the store has changed; a file that passes the checks is loaded to the end of its
// planes.
void load_art_picture(const char* name);

// The load on a file's bytes already in memory, with nothing printed: returns null when the
// store was filled, or the message load_art_picture would report, the store left as it was.
// It reads `file` from its position on and consumes at most MAX_ART_FILE_BYTES of it.
const char* read_art_picture(ArtInputStream& file);
