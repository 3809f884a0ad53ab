// The row codec on memory: one row packed, measured or unpacked by the fastest core this
// processor runs (codec_paths.hpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace artfile {

// `packed` needs room for 2 x length bytes, and bytes of that room past the packed size may be
// overwritten. Returns the packed size.
std::size_t rle_encode(const std::uint8_t* row, std::size_t length, std::uint8_t* packed);
// The size rle_encode would return, without writing anything.
std::size_t rle_packed_size(const std::uint8_t* row, std::size_t length);
// Fills row[0, length) from the items in packed[0, packed_size) and returns how many bytes of
// them it consumed. Where the items run out, the rest of the row becomes 0xFF, as at end of file.
// Copies of a run that do not fit in the row are dropped.
std::size_t rle_decode(const std::uint8_t* packed, std::size_t packed_size, std::uint8_t* row, std::size_t length);

}  // namespace artfile
