// Opens an .ART input file as pixconv does and reads as much of it as a decode can consume.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "artfile.h"

// 1 when `name` is not "NUL" and can be opened for reading, else 0.
int art_file_exists(const char* name);

// Probes and opens the named file as the load does and reads into `bytes` as much of it as a load
// can consume, setting `size`. Returns the stream, standing after those bytes, for the caller to
// close; null when the file does not exist for the reader ("NUL", or it cannot be opened).
std::FILE* open_art_file(const char* name, std::uint8_t (&bytes)[ARTFILE_MAX_FILE_BYTES], std::size_t& size);
