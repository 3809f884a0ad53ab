#include "artkit/artkit_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "artfile.h"
#include "messages/messages.hpp"
#include "platform/input_file.hpp"
#include "platform/output_file.hpp"
#include "platform/utf8_files.hpp"

namespace {

// The size of a file of which `held` bytes were read, from the file system; false for anything
// but a regular file.
bool whole_size(std::FILE* stream, std::size_t held, std::uint64_t& size) {
  struct stat status {};
  if (::fstat(::fileno(stream), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  size = std::max(static_cast<std::uint64_t>(status.st_size), std::uint64_t{held});
  return true;
}

bool write_to_standard_output(const std::uint8_t* bytes, std::size_t size) {
  make_standard_output_binary();
  const bool written = std::fwrite(bytes, 1, size, stdout) == size;
  return std::fflush(stdout) == 0 && written && std::ferror(stdout) == 0;
}

}  // namespace

const char* read_art_file(const char* name, ArtFileBuffer& buffer, ArtFileBytes& file) {
  std::size_t size = 0;
  std::FILE* stream = open_input_file(name, buffer.bytes, sizeof buffer.bytes, size);
  if (stream == nullptr) return FILE_MISSING_MESSAGE;
  file = {buffer.bytes, size, size, true};
  if (size == sizeof buffer.bytes) file.size_known = whole_size(stream, size, file.file_size);
  std::fclose(stream);
  return nullptr;
}

bool read_file_start(const char* name, std::size_t limit, std::vector<std::uint8_t>& bytes, std::string& reason) {
  std::FILE* stream = open_file(name, "rb");
  if (stream == nullptr) {
    reason = std::strerror(errno);
    return false;
  }
  bytes.clear();
  std::uint8_t block[65536];
  for (std::size_t got; bytes.size() < limit &&
                        (got = std::fread(block, 1, std::min(sizeof block, limit - bytes.size()), stream)) > 0;) {
    bytes.insert(bytes.end(), block, block + got);
  }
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
