// Opens input files as pixconv's reader does, unbuffered, and reads them into the caller's memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// True for the name "NUL" spelled exactly so: the reader takes the DOS null device's name as a
// missing file.
bool is_dos_null_name(const char* name);

// Opens the named file for reading, unbuffered, so that each read goes straight into the caller's
// memory; the stream is the caller's to close. Null when it cannot be opened, and for the DOS
// null device's name.
std::FILE* open_input_stream(const char* name);

// Memory that a read fills.
struct BytePiece {
  std::uint8_t* bytes;
  std::size_t size;
};

// Reads on from an unbuffered stream's position into the pieces in turn, until they are all full,
// the file ends or a read fails (what follows either of the last two reads as end of file).
// Returns the bytes read.
std::size_t read_pieces(std::FILE* stream, const BytePiece* pieces, std::size_t count);
