// The entry of each program on Windows: the arguments arrive in UTF-16 (wmain, linked with
// -municode) and go to utf8_main made UTF-8.
#include "platform/utf8_files.hpp"

int wmain(int argc, wchar_t* argv[]) { return run_with_utf8_arguments(argc, argv, utf8_main); }
