// pixconv <infile> <outfile> [compress]: converts one .ART picture, each plane raw or packed.
#include "cli/front_end.hpp"

int main(int argc, char* argv[]) { return run_pixconv(argc, argv); }
