// Replaces a file's contents so that a failure never loses what the file held before.
#pragma once

#include <cstddef>
#include <cstdint>

// Makes `bytes` the whole contents of the named file. A regular file, or a new one, is written
// to a temporary file beside it that is renamed over it only after every byte was written and
// closed: on failure the temporary file is removed and the old file is untouched. The file keeps
// its permission bits (a new one gets 0666 less the umask); a symbolic link keeps pointing to the
// file it names, which is the one replaced. A device or FIFO is written in place. True when the
// whole file was written.
bool replace_file_contents(const char* name, const std::uint8_t* bytes, std::size_t size);
