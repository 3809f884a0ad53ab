// pixconv <infile> <outfile> [compress]: converts one .ART picture, each plane raw or packed.
#include "cli/front_end.hpp"
#include "platform/interruption.hpp"

#ifdef _WIN32
#include "platform/utf8_files.hpp"

int wmain(int argc, wchar_t* argv[]) {
  install_interruption_handling(InterruptionMode::immediate);
  return run_with_utf8_arguments(argc, argv, run_pixconv);
}
#else
int main(int argc, char* argv[]) {
  install_interruption_handling(InterruptionMode::immediate);
  return run_pixconv(argc, argv);
}
#endif
