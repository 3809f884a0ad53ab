// artkit's files: .ART and PNG inputs read whole, outputs replaced safely, messages naming a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "artfile.h"

// Room for as much of an .ART file as the reader could ever consume; each thread has its own.
struct ArtFileBuffer {
  std::uint8_t bytes[ARTFILE_MAX_FILE_BYTES];
};

// An .ART file as the reader takes it: as much of it as a load can consume, and its whole size.
struct ArtFileBytes {
  const std::uint8_t* bytes;
  std::size_t size;         // bytes held, at most ARTFILE_MAX_FILE_BYTES
  std::uint64_t file_size;  // bytes in the whole file, when size_known
  // False for a device or pipe with more than ARTFILE_MAX_FILE_BYTES: it is not read on to its end,
  // which may never come (/dev/zero).
  bool size_known;
};

// Reads the named file into `buffer` as pixconv opens it: a file named "NUL" counts as missing.
// Returns null, or the reader's "File does not exists". `file` points into `buffer`.
const char* read_art_file(const char* name, ArtFileBuffer& buffer, ArtFileBytes& file);

// Reads the named file up to its end or `limit` bytes, whichever comes first. On failure returns
// false with errno's reason in `reason`.
bool read_file_start(const char* name, std::size_t limit, std::vector<std::uint8_t>& bytes, std::string& reason);

// Makes `bytes` the whole contents of the named file, which is replaced only once every byte is
// written, as pixconv replaces its output; the name "-" means standard output. True on success.
bool write_output(const char* name, const std::uint8_t* bytes, std::size_t size);

// Prints "artkit: NAME: TEXT" and a newline on standard error.
void report_file_problem(const char* name, const std::string& text);
