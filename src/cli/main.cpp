// pixconv <infile> <outfile> [compress]: converts one .ART picture, each plane raw or packed.
#include "cli/front_end.hpp"
#include "platform/interruption.hpp"

int main(int argc, char* argv[]) {
  install_interruption_handling(InterruptionMode::immediate);
  return run_pixconv(argc, argv);
}
