/*
 * Elsewhere than Windows: names reach fopen as bytes; output needs nothing.
 */
#include "platform/utf8_files.hpp"

std::FILE* open_file(const char* name, const char* mode) { return std::fopen(name, mode); }

void make_standard_output_binary() {}
