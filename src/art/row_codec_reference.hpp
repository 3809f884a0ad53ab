// The packing core written plainly, byte at a time: the yardstick that the tests and the
// benchmarks hold the fast core of row_codec against. The program does not link it.
#pragma once

#include <cstddef>
#include <cstdint>

// Same contracts as rle_encode, rle_packed_size and rle_decode in row_codec.hpp.
std::size_t reference_rle_encode(const std::uint8_t* row, std::size_t length, std::uint8_t* packed);
std::size_t reference_rle_packed_size(const std::uint8_t* row, std::size_t length);
std::size_t reference_rle_decode(const std::uint8_t* packed, std::size_t packed_size, std::uint8_t* row,
                                 std::size_t length);
