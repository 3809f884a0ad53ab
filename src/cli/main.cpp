// pixconv <infile> <outfile> [compress]: converts one .ART picture, each plane raw or packed.
#include "cli/front_end.hpp"
#include "platform/interruption.hpp"
#include "platform/utf8_files.hpp"

int utf8_main(int argc, const char* const argv[]) {
  install_interruption_handling(InterruptionMode::immediate);
  return run_pixconv(argc, argv);
}
