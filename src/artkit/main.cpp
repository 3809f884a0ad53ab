// artkit COMMAND ...: looks at, checks, and converts .ART pictures to and from PNG.
#include "artkit/artkit_cli.hpp"
#include "platform/interruption.hpp"

#ifdef _WIN32
#include "platform/utf8_files.hpp"

int wmain(int argc, wchar_t* argv[]) {
  install_interruption_handling(InterruptionMode::immediate);
  return run_with_utf8_arguments(argc, argv, run_artkit);
}
#else
int main(int argc, char* argv[]) {
  install_interruption_handling(artkit_runs_many_files(argc, argv) ? InterruptionMode::deferred
                                                                   : InterruptionMode::immediate);
  return run_artkit(argc, argv);
}
#endif
