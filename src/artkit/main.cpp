// artkit COMMAND ...: looks at, checks, and converts .ART pictures to and from PNG.
#include "artkit/artkit_cli.hpp"

int main(int argc, char* argv[]) { return run_artkit(argc, argv); }
