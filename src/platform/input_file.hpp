// Opens an .ART input file as pixconv does and reads as much of it as a decode can consume.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "artfile.h"

// 1 when `name` is not "NUL" and can be opened for reading, else 0.
int art_file_exists(const char* name);

// Probes and opens the named file as the load does, unbuffered, so that each read goes straight
// into the caller's memory. Null when the file does not exist for the reader ("NUL", or it
// cannot be opened); else the stream for the caller to close.
std::FILE* open_art_stream(const char* name);

// Probes and opens the named file as the load does and reads into `bytes` as much of it as a load
// can consume, setting `size`. Returns the stream, standing after those bytes, for the caller to
// close; null when the file does not exist for the reader ("NUL", or it cannot be opened).
std::FILE* open_art_file(const char* name, std::uint8_t (&bytes)[ARTFILE_MAX_FILE_BYTES], std::size_t& size);

// Memory that a read fills.
struct BytePiece {
  std::uint8_t* bytes;
  std::size_t size;
};

// Reads on from an unbuffered stream's position into the pieces in turn, until they are all full,
// the file ends or a read fails (what follows either of the last two reads as end of file).
// Returns the bytes read.
std::size_t read_pieces(std::FILE* stream, const BytePiece* pieces, std::size_t count);
