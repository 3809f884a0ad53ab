// Writes the picture store with whichever of the four raw/packed plane pairs takes fewest bytes.
#pragma once

// Counts the plane bytes of (raw, raw), (raw, packed), (packed, raw) and (packed, packed), in
// that order, then saves with the first pair that counted fewest.
void save_art_smallest(const char* name);
