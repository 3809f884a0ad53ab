// artkit's command line: reads the command and its arguments and runs it.
#pragma once

// The whole run of "artkit COMMAND ..."; returns the exit status.
int run_artkit(int argc, const char* const argv[]);
