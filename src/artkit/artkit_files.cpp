/*
 * Reads .ART and PNG inputs into caller-owned buffers through read_file_start, and writes each
 * output either to standard output or by replacing a file's whole contents. The suffix helpers
 * lower-case only the name's tail before comparing, so every suffix passed in must be written in
 * lower case, while the names themselves may use any case.
 */
#include "artkit/artkit_files.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/input_file.hpp"
#include "platform/output_file.hpp"
#include "platform/utf8_files.hpp"

namespace {

bool write_to_standard_output(const std::uint8_t* bytes, std::size_t size) {
  // Standard output is switched to binary before any byte is written.
  make_standard_output_binary();
  const bool written = std::fwrite(bytes, 1, size, stdout) == size;
  // Success needs every byte written, a successful flush and no error flag on the stream.
  return std::fflush(stdout) == 0 && written && std::ferror(stdout) == 0;
}

}  // namespace

bool read_art_file(const std::string& name, ArtFileBuffer& buffer, std::uint64_t expected_size, FileStart& file,
                   SpecialFiles special, const FileInFolder* place) {
  // A DOS null-device name counts as missing, and file is left untouched.
  if (is_dos_null_name(name.c_str())) return false;
  return read_file_start(name, buffer.bytes, sizeof buffer.bytes, expected_size, file, special, place);
}

bool read_png_file(const std::string& name, PngFile& png, std::string& reason, SpecialFiles special,
                   const FileInFolder* place) {
  // The room of limit + 1 bytes is made once and reused; the extra byte shows whether a file is
  // longer than the limit.
  if (png.bytes == nullptr) png.bytes.reset(new std::uint8_t[png.limit + 1]);
  FileStart start;
  const bool opened = read_file_start(name, png.bytes.get(), png.limit + 1, 0, start, special, place);
  png.size = start.held;
  // A file that opened but reports an error is still a failure.
  if (opened && start.error == 0) return true;
  reason = start.refused                              ? NOT_REGULAR_FILE_MESSAGE
           : place != nullptr && start.error == ELOOP ? BECAME_LINK_MESSAGE
                                                      : std::strerror(start.error);
  return false;
}

bool has_suffix(const std::string& name, const char* suffix) {
  const std::size_t length = std::strlen(suffix);
  // E.g. "A.ART" with ".art": its tail ".ART" lowered is ".art", a match.
  return name.size() >= length && ascii_lower_case(name.substr(name.size() - length)) == suffix;
}

std::string with_suffix(const std::string& name, const char* old_suffix, const char* new_suffix) {
  if (!has_suffix(name, old_suffix)) return name + new_suffix;
  // E.g. ("x/A.PNG", ".png", ".art") gives "x/A.art", and "a.txt" gives "a.txt.art".
  return name.substr(0, name.size() - std::strlen(old_suffix)) + new_suffix;
}

std::string joined(const std::string& folder, const std::string& name) {
  // A separator is added only when the folder is nonempty and does not already end in one.
  return folder.empty() || is_path_separator(folder.back()) ? folder + name : folder + "/" + name;
}

bool write_output(const char* name, const std::uint8_t* bytes, std::size_t size) {
  if (std::strcmp(name, "-") == 0) return write_to_standard_output(bytes, size);
  return replace_file_contents(name, bytes, size);
}
