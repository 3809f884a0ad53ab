// Moves one row between a row buffer and a stream, raw or run-length packed, or only counts it.
#pragma once

#include <cstddef>
#include <cstdint>

// The streams, count_only, byte_count and the row routines are pixconv's (row_streams.cpp); the
// library uses the packing core alone and holds no variable.

// A file's bytes held in memory and read front to back. Reading past the end yields -1, as a
// byte read at end of file does.
struct ArtInputStream {
  const std::uint8_t* bytes;
  std::size_t size;
  std::size_t position;
};

// Where written bytes go. With `bytes` null it keeps nothing and never fails (the trial
// writes); otherwise a write that would pass `capacity` is dropped and sets `failed`.
struct ArtOutputStream {
  std::uint8_t* bytes;
  std::size_t capacity;
  std::size_t size;
  bool failed;
};

// While nonzero, the two row writers write nothing and add to byte_count what they would have
// written.
extern std::int16_t count_only;
extern std::int32_t byte_count;

// The packing core, on memory. `packed` needs room for 2 x length bytes, and bytes of that room
// past the packed size may be overwritten. Returns the packed size.
std::size_t rle_encode(const std::uint8_t* row, std::size_t length, std::uint8_t* packed);
// The size rle_encode would return, without writing anything.
std::size_t rle_packed_size(const std::uint8_t* row, std::size_t length);
// Fills row[0, length) from the items in packed[0, packed_size) and returns how many bytes of
// them it consumed. Where the items run out, the rest of the row becomes 0xFF, as at end of file.
// Copies of a run that do not fit in the row are dropped.
std::size_t rle_decode(const std::uint8_t* packed, std::size_t packed_size, std::uint8_t* row, std::size_t length);

int read_byte(ArtInputStream& file);
void write_byte(int value, ArtOutputStream& file);
void write_bytes(const std::uint8_t* bytes, std::size_t count, ArtOutputStream& file);

// The row routines. None of them touches the row buffer at or beyond `length`; a negative
// length is an empty row.
void read_raw_row(std::uint8_t* row, std::int16_t length, ArtInputStream& file);
void rle_decode_row(std::uint8_t* row, std::int16_t length, ArtInputStream& file);
void write_raw_row(const std::uint8_t* row, std::int16_t length, ArtOutputStream& file);
void rle_encode_row(const std::uint8_t* row, std::int16_t length, ArtOutputStream& file);
