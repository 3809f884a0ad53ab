#include "artkit/artkit_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "art/art_layout.hpp"
#include "art/art_reader.hpp"
#include "cli/front_end.hpp"
#include "platform/output_file.hpp"

namespace {

// The .ART file being looked at, as far as the reader could ever consume it.
std::uint8_t art_file_bytes[MAX_ART_FILE_BYTES];

// The bytes after the first `held`: from the file system for a regular file, else by reading on.
std::uint64_t whole_size(std::FILE* stream, std::size_t held) {
  struct stat status {};
  if (::fstat(::fileno(stream), &status) == 0 && S_ISREG(status.st_mode)) {
    const auto size = static_cast<std::uint64_t>(status.st_size);
    return size > held ? size : held;
  }
  std::uint64_t size = held;
  std::uint8_t rest[65536];
  for (std::size_t got; (got = std::fread(rest, 1, sizeof rest, stream)) > 0;) size += got;
  return size;
}

bool write_to_standard_output(const std::uint8_t* bytes, std::size_t size) {
  const bool written = std::fwrite(bytes, 1, size, stdout) == size;
  return std::fflush(stdout) == 0 && written && std::ferror(stdout) == 0;
}

}  // namespace

const char* read_art_file(const char* name, ArtFileBytes& file) {
  std::size_t size = 0;
  std::FILE* stream = open_art_file(name, art_file_bytes, size);
  if (stream == nullptr) return FILE_MISSING_MESSAGE;
  file = {art_file_bytes, size, size < sizeof art_file_bytes ? size : whole_size(stream, size)};
  std::fclose(stream);
  return nullptr;
}

bool read_whole_file(const char* name, std::vector<std::uint8_t>& bytes, std::string& reason) {
  std::FILE* stream = std::fopen(name, "rb");
  if (stream == nullptr) {
    reason = std::strerror(errno);
    return false;
  }
  bytes.clear();
  std::uint8_t block[65536];
  for (std::size_t got; (got = std::fread(block, 1, sizeof block, stream)) > 0;)
    bytes.insert(bytes.end(), block, block + got);
  const bool failed = std::ferror(stream) != 0;
  if (failed) reason = std::strerror(errno);
  std::fclose(stream);
  return !failed;
}

bool write_output(const char* name, const std::uint8_t* bytes, std::size_t size) {
  if (std::strcmp(name, "-") == 0) return write_to_standard_output(bytes, size);
  return replace_file_contents(name, bytes, size);
}

void report_file_problem(const char* name, const std::string& text) {
  std::fprintf(stderr, "artkit: %s: %s\n", name, text.c_str());
}
