// The entry of each program: its arguments go to utf8_main as the system gives them, in UTF-8.
#include "platform/utf8_files.hpp"

int main(int argc, char* argv[]) { return utf8_main(argc, argv); }
