/*
 * The Windows side of UTF-8 names and arguments: text goes to and from UTF-16 through the system's
 * converters, each called twice, first for the length (counting the terminating zero) and then to
 * fill. Opening a file converts into stack buffers rather than strings. Arguments become owned
 * strings, so the pointers handed to `run` last only while that call lasts.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/utf8_files.hpp"

std::wstring utf16_from_utf8(const char* text) {
  // A length of 0 means failure, so even an empty string counts 1 here, for its zero.
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), length);
  wide.resize(static_cast<std::size_t>(length) - 1);  // the terminating zero was counted
  return wide;
}

std::string utf8_from_utf16(const wchar_t* text) {
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::string();
  std::string narrow(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), length, nullptr, nullptr);
  narrow.resize(static_cast<std::size_t>(length) - 1);
  return narrow;
}

namespace {

// Into a buffer of its own, so that opening a file never needs the heap: the longest name that
// Windows takes is 32767 UTF-16 units.
template <std::size_t N>
bool utf16_into(const char* text, wchar_t (&wide)[N]) {
  return ::MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, static_cast<int>(N)) > 0;
}

}  // namespace

std::FILE* open_file(const char* name, const char* mode) {
  wchar_t wide_name[32768];
  wchar_t wide_mode[16];
  // A name longer than the buffer fails to convert and is reported as too long.
  if (!utf16_into(name, wide_name) || !utf16_into(mode, wide_mode)) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  return ::_wfopen(wide_name, wide_mode);
}

void make_standard_output_binary() {
  // Flushed first, so that text already buffered is written before the mode changes.
  std::fflush(stdout);
  ::_setmode(::_fileno(stdout), _O_BINARY);
}

int run_with_utf8_arguments(int argc, wchar_t* argv[], int (*run)(int, const char* const[])) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(utf8_from_utf16(argv[i]));
  std::vector<const char*> pointers;
  for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
  // A null after the last pointer, as argv has.
  pointers.push_back(nullptr);
  return run(argc, pointers.data());
}
