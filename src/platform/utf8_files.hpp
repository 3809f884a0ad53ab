// File names and command lines in UTF-8 on every platform; on Windows, through its wide API.
#pragma once

#include <cstdio>

// std::fopen for a UTF-8 name: on Windows the name is made UTF-16 for _wfopen, so that any name
// the file system holds can be opened; elsewhere the bytes go to fopen as they are.
std::FILE* open_file(const char* name, const char* mode);

// Makes standard output binary where the C library would otherwise turn "\n" into "\r\n" (Windows);
// for programs that write bytes there, such as a PNG. Messages stay in text mode.
void make_standard_output_binary();

// Each program's own entry, which it defines: its arguments in UTF-8 on every platform. The
// program's main (platform/utf8_main*.cpp; wmain on Windows) calls it.
int utf8_main(int argc, const char* const argv[]);

#ifdef _WIN32
#include <string>

// Conversions between UTF-8 and Windows' UTF-16. Invalid sequences become U+FFFD.
std::wstring utf16_from_utf8(const char* text);
std::string utf8_from_utf16(const wchar_t* text);

// Calls `run` with the program's wide arguments made UTF-8: what a wmain hands on.
int run_with_utf8_arguments(int argc, wchar_t* argv[], int (*run)(int, const char* const[]));
#endif
