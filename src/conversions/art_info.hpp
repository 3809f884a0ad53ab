// Says in words how a .ART file described by the library is stored and where it ends early.
#pragma once

#include <cstdint>
#include <string>

#include "artfile.h"

// Where the file ends early, as in "in pixel row 3" or "in the palette"; "" when it does not.
std::string art_file_end_text(const artfile_info& info);

// A file_size for a device or pipe, which is not read to its end.
inline constexpr std::uint64_t ART_FILE_SIZE_UNKNOWN = ~std::uint64_t{0};

// The lines artkit info prints for a file after its name: size, header fields, plane bytes, where
// it ends and the bytes after its last row (counted to the end of the whole file_size bytes).
std::string art_info_text(const artfile_info& info, std::uint64_t file_size);
