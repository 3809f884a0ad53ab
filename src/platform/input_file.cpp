#include "platform/input_file.hpp"

#include <cstring>

#include "platform/utf8_files.hpp"

int art_file_exists(const char* name) {
  if (std::strcmp(name, "NUL") == 0) return 0;
  std::FILE* file = open_file(name, "rb");
  if (file == nullptr) return 0;
  std::fclose(file);
  return 1;
}

std::FILE* open_art_file(const char* name, std::uint8_t (&bytes)[ARTFILE_MAX_FILE_BYTES], std::size_t& size) {
  if (art_file_exists(name) == 0) return nullptr;
  std::FILE* stream = open_file(name, "rb");
  if (stream == nullptr) return nullptr;     // gone since the probe
  std::setvbuf(stream, nullptr, _IONBF, 0);  // the one read goes straight into `bytes`
  // fread reads on until it has them all, the end of the file or a read error; what follows
  // either of the last two reads as end of file.
  size = std::fread(bytes, 1, sizeof bytes, stream);
  return stream;
}
