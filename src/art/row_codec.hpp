// Moves one row between a row buffer and a stream, raw or run-length packed, or only counts it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "artfile/codec.hpp"

// The library's packing core on memory, under which the row routines work.
using artfile::rle_decode;
using artfile::rle_encode;
using artfile::rle_packed_size;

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

int read_byte(ArtInputStream& file);
void write_bytes(const std::uint8_t* bytes, std::size_t count, ArtOutputStream& file);

// The row routines. None of them touches the row buffer at or beyond `length`; a negative
// length is an empty row.
void read_raw_row(std::uint8_t* row, std::int16_t length, ArtInputStream& file);
void rle_decode_row(std::uint8_t* row, std::int16_t length, ArtInputStream& file);
void write_raw_row(const std::uint8_t* row, std::int16_t length, ArtOutputStream& file);
void rle_encode_row(const std::uint8_t* row, std::int16_t length, ArtOutputStream& file);
