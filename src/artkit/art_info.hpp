// Says in words where a .ART file described by the library ends early.
#pragma once

#include <string>

#include "artfile.h"

// Where the file ends early, as in "in pixel row 3" or "in the palette"; "" when it does not.
std::string art_file_end_text(const artfile_info& info);
