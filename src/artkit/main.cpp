// artkit COMMAND ...: looks at, checks, and converts .ART pictures to and from PNG.
#include "artkit/artkit_cli.hpp"
#include "platform/interruption.hpp"

int main(int argc, char* argv[]) {
  install_interruption_handling(InterruptionMode::immediate);
  return run_artkit(argc, argv);
}
