// artkit's files: .ART and PNG inputs read whole, outputs replaced safely, names by their suffixes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "artfile.h"
#include "conversions/png_io.hpp"
#include "platform/file_system.hpp"

// Room for as much of an .ART file as the reader could ever consume; each thread has its own.
struct ArtFileBuffer {
  std::uint8_t bytes[ARTFILE_MAX_FILE_BYTES];
};

// Reads the named .ART file into `buffer` as pixconv's reader takes it: as much of it as a load
// can consume, its whole size where the file system knows it (read_file_start, which takes
// `expected_size` and `special`), and a file named "NUL" as missing. False when it is missing or
// refused (file.refused).
// With `place`, it is opened in its folder's handle (read_file_start).
bool read_art_file(const std::string& name, ArtFileBuffer& buffer, std::uint64_t expected_size, FileStart& file,
                   SpecialFiles special = SpecialFiles::taken, const FileInFolder* place = nullptr);

// Why a many-file run passed a file by: it waits on no device or FIFO that another user may have
// put in its way.
inline constexpr const char* NOT_REGULAR_FILE_MESSAGE =
    "not a regular file (a device, FIFO or socket), which a many-file run neither reads nor writes";

// Why a many-file run passed a walked file by: the tree changed under it after the walk, and what
// its path leads to now is not what the walk found.
inline constexpr const char* FOLDER_CHANGED_MESSAGE =
    "its folder is no longer the one walked (moved, or swapped for a link, during the run): not opened";
inline constexpr const char* BECAME_LINK_MESSAGE = "it became a link during the run: not followed";

// A PNG file read as far as decode_png takes one (`limit` bytes) and a byte more, by which a
// longer one is told.
struct PngFile {
  std::size_t limit = PNG_FILE_BYTES_LIMIT;
  // Made at the first read and left uninitialised, so that memory is taken only as reads fill it.
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t size = 0;
};

// Reads the named file into `png` (throws std::bad_alloc when its room cannot be made). On
// failure returns false with errno's reason in `reason`, or why `special` refused it.
bool read_png_file(const std::string& name, PngFile& png, std::string& reason,
                   SpecialFiles special = SpecialFiles::taken, const FileInFolder* place = nullptr);

// artkit tells its inputs and names its outputs by these suffixes, in any case.
inline constexpr const char* ART_SUFFIX = ".art";
inline constexpr const char* PNG_SUFFIX = ".png";
inline constexpr const char* MASK_SUFFIX = ".mask.png";  // NAME.png's mask plane

// True when the name ends in `suffix` (given in lower case) in any case.
bool has_suffix(const std::string& name, const char* suffix);
// The name with `old_suffix` (in any case) replaced by `new_suffix`, or `new_suffix` added.
std::string with_suffix(const std::string& name, const char* old_suffix, const char* new_suffix);
// The name in the folder ("" for the working folder).
std::string joined(const std::string& folder, const std::string& name);

// Makes `bytes` the whole contents of the named file, which is replaced only once every byte is
// written, as pixconv replaces its output; the name "-" means standard output. True on success.
bool write_output(const char* name, const std::uint8_t* bytes, std::size_t size);
