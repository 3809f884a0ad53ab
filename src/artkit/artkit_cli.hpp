// artkit's command line: reads the command and its arguments and runs it.
#pragma once

// The whole run of "artkit COMMAND ..."; returns the exit status.
int run_artkit(int argc, const char* const argv[]);

// True when the command converts many files on threads, and so meets an interruption in the
// deferred way (see platform/interruption.hpp).
bool artkit_runs_many_files(int argc, const char* const argv[]);
