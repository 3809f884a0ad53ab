// pixconv's reader: a .ART file loaded into the picture store through the library's decode.
#pragma once

#include <cstddef>
#include <cstdint>

#include "art/row_codec.hpp"

// 1 when the named file can be opened for reading, else 0; "NUL" spelled exactly so is missing.
int art_file_exists(const char* name);

// Fills the picture store from the named file. Each failure goes through report_error, before
// anything in the store has changed; a file that passes the checks is loaded to the end of its
// planes.
void load_art_picture(const char* name);

// The load on a file's bytes already in memory, with nothing printed: returns null when the
// store was filled, or the message load_art_picture would report, the store left as it was.
// It reads `file` from its position on and consumes at most MAX_ART_FILE_BYTES of it.
const char* read_art_picture(ArtInputStream& file);
