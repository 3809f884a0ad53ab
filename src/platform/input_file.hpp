// Opens input files as pixconv's reader does, unbuffered, and reads them into the caller's memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Opens the named file for reading, unbuffered, so that each read goes straight into the caller's
// memory; the stream is the caller's to close. Null when it cannot be opened, and for the name
// "NUL" spelled exactly so: the reader takes the DOS null device's name as a missing file.
std::FILE* open_input_stream(const char* name);

// Opens the named file as open_input_stream does and reads up to `room` bytes of it into `bytes`,
// setting `size`. Returns the stream, standing after those bytes, for the caller to close.
std::FILE* open_input_file(const char* name, std::uint8_t* bytes, std::size_t room, std::size_t& size);

// Memory that a read fills.
struct BytePiece {
  std::uint8_t* bytes;
  std::size_t size;
};

// Reads on from an unbuffered stream's position into the pieces in turn, until they are all full,
// the file ends or a read fails (what follows either of the last two reads as end of file).
// Returns the bytes read.
std::size_t read_pieces(std::FILE* stream, const BytePiece* pieces, std::size_t count);
