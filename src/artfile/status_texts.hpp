// The texts of the library's statuses; those of codes 1 to 5 are the messages pixconv prints.
#pragma once

inline constexpr const char* OK_TEXT = "OK";
inline constexpr const char* FILE_MISSING_TEXT = "File does not exists";
inline constexpr const char* NOT_ART_TEXT = "Invalid .ART file";
inline constexpr const char* BAD_SIZE_TEXT = "Invalid file size";
inline constexpr const char* WRITE_FAILED_TEXT = "Cannot write output file";
inline constexpr const char* NO_MEMORY_TEXT = "Not enough memory";
inline constexpr const char* BAD_ARGUMENT_TEXT = "Invalid argument";
inline constexpr const char* NO_ROOM_TEXT = "Output buffer too small";
inline constexpr const char* OUTSIDE_PALETTE_TEXT = "Colours outside the palette";
inline constexpr const char* UNKNOWN_STATUS_TEXT = "Unknown status";
