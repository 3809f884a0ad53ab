#include "artkit/artkit_files.hpp"

#include <cstdio>
#include <cstring>

#include "platform/input_file.hpp"
#include "platform/output_file.hpp"
#include "platform/utf8_files.hpp"

namespace {

bool write_to_standard_output(const std::uint8_t* bytes, std::size_t size) {
  make_standard_output_binary();
  const bool written = std::fwrite(bytes, 1, size, stdout) == size;
  return std::fflush(stdout) == 0 && written && std::ferror(stdout) == 0;
}

}  // namespace

bool read_art_file(const std::string& name, ArtFileBuffer& buffer, std::uint64_t expected_size, FileStart& file) {
  if (is_dos_null_name(name.c_str())) return false;
  return read_file_start(name, buffer.bytes, sizeof buffer.bytes, expected_size, file);
}

PngFile::PngFile() : bytes(new std::uint8_t[ROOM]) {}

bool read_png_file(const std::string& name, PngFile& png, std::string& reason) {
  FileStart start;
  const bool opened = read_file_start(name, png.bytes.get(), PngFile::ROOM, 0, start);
  png.size = start.held;
  if (opened && start.error == 0) return true;
  reason = std::strerror(start.error);
  return false;
}

bool write_output(const char* name, const std::uint8_t* bytes, std::size_t size) {
  if (std::strcmp(name, "-") == 0) return write_to_standard_output(bytes, size);
  return replace_file_contents(name, bytes, size);
}
