// The registry of temporary files in flight, from the interruption handlers' side.
#pragma once

// Takes every registered path for good and calls `remove` with each: for a handler that is ending
// the process. It must be safe in a signal handler, as this is: no allocation, no locks.
void remove_registered_temporary_files(void (*remove)(const char* path));
