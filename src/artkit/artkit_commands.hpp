// The four things artkit does: describe, check, and convert to and from PNG. Each returns the exit status.
#pragma once

#include <vector>

inline constexpr int ARTKIT_DONE = 0;
inline constexpr int ARTKIT_FAILED = 1;     // some file could not be read, converted or written, or check found one
inline constexpr int ARTKIT_BAD_USAGE = 2;  // the command line makes no sense

inline constexpr int ARTKIT_SMALLEST = -1;  // frompng's compression when none is given

// Obtains the picture the commands work on, once; false when memory cannot be had.
bool obtain_art_picture();

// Before any of these, the picture must have been obtained.
int run_info(const std::vector<const char*>& names);
int run_check(const std::vector<const char*>& names);
// mask_name may be null; with rgba, one RGBA PNG is written instead of the indexed one.
int run_topng(const char* art_name, const char* png_name, const char* mask_name, bool rgba);
// mask_name may be null; compression is 0, 1 or ARTKIT_SMALLEST.
int run_frompng(const char* png_name, const char* art_name, const char* mask_name, int compression);
