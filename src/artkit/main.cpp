// artkit COMMAND ...: looks at, checks, and converts .ART pictures to and from PNG.
#include "artkit/artkit_cli.hpp"
#include "platform/interruption.hpp"
#include "platform/utf8_files.hpp"

int utf8_main(int argc, const char* const argv[]) {
  install_interruption_handling(artkit_runs_many_files(argc, argv) ? InterruptionMode::deferred
                                                                   : InterruptionMode::immediate);
  return run_artkit(argc, argv);
}
