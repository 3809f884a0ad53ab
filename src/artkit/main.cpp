// artkit COMMAND ...: looks at, checks, and converts .ART pictures to and from PNG.
#include "artkit/artkit_cli.hpp"
#include "platform/interruption.hpp"

int main(int argc, char* argv[]) {
  install_interruption_handling(artkit_runs_many_files(argc, argv) ? InterruptionMode::deferred
                                                                   : InterruptionMode::immediate);
  return run_artkit(argc, argv);
}
