// pixconv's words: the messages its reader and writer print for the library's statuses, which
// artkit and the web page print too. They live here once.
#pragma once

#include "artfile.h"

inline constexpr const char* FILE_MISSING_MESSAGE = "File does not exists";
inline constexpr const char* WRITE_FAILED_MESSAGE = "Cannot write output file";
inline constexpr const char* OUT_OF_MEMORY_MESSAGE = "Not enough memory";

// The message pixconv prints for a status of the library: its reader's "Invalid .ART file" and
// "Invalid file size", "Not enough memory"; the library's own text for any other.
const char* status_message(artfile_status status);
