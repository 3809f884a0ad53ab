// Linked into a copy of artkit with --wrap=opendir: every folder the program lists is added as a
// line to the file that PIXCONV_SHIM_LISTINGS names, so that a test can count the listings.
#include <dirent.h>

#include <cstdio>
#include <cstdlib>

extern "C" {
DIR* __real_opendir(const char* name);
}

extern "C" DIR* __wrap_opendir(const char* name) {
  if (const char* log_name = std::getenv("PIXCONV_SHIM_LISTINGS")) {
    if (std::FILE* log = std::fopen(log_name, "a")) {
      std::fprintf(log, "%s\n", name);
      std::fclose(log);
    }
  }
  return __real_opendir(name);
}
