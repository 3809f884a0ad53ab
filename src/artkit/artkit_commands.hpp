// What artkit does: describe, check, compare, and convert to and from PNG. Each returns the exit status.
#pragma once

#include <vector>

inline constexpr int ARTKIT_DONE = 0;
inline constexpr int ARTKIT_FAILED = 1;     // some file could not be read, converted or written, or check found one
inline constexpr int ARTKIT_BAD_USAGE = 2;  // the command line makes no sense
inline constexpr int ARTKIT_DIFFERENT = 1;  // diff: the pictures differ
inline constexpr int ARTKIT_TROUBLE = 2;    // diff: a file cannot be read

inline constexpr int ARTKIT_SMALLEST = -1;  // frompng's compression when none is given

// Obtains the picture the commands work on, once; false when memory cannot be had.
bool obtain_art_picture();

// Before any of these, the picture must have been obtained.
int run_info(const std::vector<const char*>& names);
int run_check(const std::vector<const char*>& names);
// mask_name may be null; with rgba, one RGBA PNG is written instead of the indexed one.
int run_topng(const char* art_name, const char* png_name, const char* mask_name, bool rgba);
struct FrompngOptions {
  const char* mask_name = nullptr;     // the mask from this 8-bit greyscale PNG
  const char* palette_name = nullptr;  // colours mapped to this .ART file's or indexed PNG's palette
  bool nearest = false;                // colours in no entry take the nearest one
  bool alpha_mask = false;             // the mask from the PNG's transparency
  int compression = ARTKIT_SMALLEST;   // 0, 1 or ARTKIT_SMALLEST
};
int run_frompng(const char* png_name, const char* art_name, const FrompngOptions& options);
// Status 0 when the two files hold the same picture, 1 when not (what differs on standard
// output), 2 when one cannot be read.
int run_diff(const char* first_name, const char* second_name);
