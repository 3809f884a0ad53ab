// The registry of temporary files in flight, from the interruption handlers' side.
#pragma once

// Takes every registered file for good and calls `remove` with each folder handle and name: for a
// handler that is ending the process. It must be safe in a signal handler, as this is: no
// allocation, no locks.
void remove_registered_temporary_files(void (*remove)(int folder, const char* name));
