#include "platform/input_file.hpp"

#include <cstring>

#include "platform/utf8_files.hpp"

bool is_dos_null_name(const char* name) { return std::strcmp(name, "NUL") == 0; }

std::FILE* open_input_stream(const char* name) {
  if (is_dos_null_name(name)) return nullptr;
  std::FILE* stream = open_file(name, "rb");
  if (stream != nullptr) std::setvbuf(stream, nullptr, _IONBF, 0);
  return stream;
}

std::size_t read_pieces(std::FILE* stream, const BytePiece* pieces, std::size_t count) {
  std::size_t total = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // fread reads on until it has them all, the end of the file or a read error.
    const std::size_t got = std::fread(pieces[i].bytes, 1, pieces[i].size, stream);
    total += got;
    if (got < pieces[i].size) break;
  }
  return total;
}
