// Loads one .ART file into the picture store, or reports why it cannot and leaves the store alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "art/art_layout.hpp"
#include "art/row_codec.hpp"

// 1 when `name` is not "NUL" and can be opened for reading, else 0.
int art_file_exists(const char* name);

// Probes and opens the named file as the load does and reads into `bytes` as much of it as a load
// can consume, setting `size`. Returns the stream, standing after those bytes, for the caller to
// close; null when the file does not exist for the reader ("NUL", or it cannot be opened).
std::FILE* open_art_file(const char* name, std::uint8_t (&bytes)[MAX_ART_FILE_BYTES], std::size_t& size);

// Fills the picture store from the named file. Each failure goes through report_error, before
// anything in the store has changed; a file that passes the checks is loaded to the end of its
// planes, missing bytes included (see the row routines for what they read as).
void load_art_picture(const char* name);

// The load on a file's bytes already in memory, with nothing printed: returns null when the
// store was filled, or the message load_art_picture would report, the store left as it was.
// It reads `file` from its position on and consumes at most MAX_ART_FILE_BYTES of it.
const char* read_art_picture(ArtInputStream& file);
