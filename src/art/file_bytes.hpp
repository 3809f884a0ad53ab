// The one buffer in which pixconv holds a whole .ART file: the input while a load reads it, then
// the output while a save puts it together.
#pragma once

#include <cstdint>

#include "art/art_layout.hpp"
#include "artfile.h"

// A load has moved all it needs into the picture store before a save starts, so the two never
// need the buffer at once; sharing it spares the save the page faults of a buffer of its own.
extern std::uint8_t pixconv_file_bytes[ARTFILE_MAX_FILE_BYTES];

static_assert(MAX_ART_FILE_BYTES == ARTFILE_MAX_FILE_BYTES, "the buffer holds the largest input and output");
