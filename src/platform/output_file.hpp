// Replaces a file's contents so that a failure or an interruption never loses what it held before.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/file_system.hpp"

// Makes `bytes` the whole contents of the named file, complete or not at all: they are written to
// a temporary file with a short name in the same folder, which is renamed over the name only after
// every byte was written and closed. On failure, or when the program is interrupted (see
// interruption.hpp), the temporary file is removed and the old file is untouched. True when the
// whole file was written.
//
// - A symbolic link is followed, link by link, only where the system's rule for shared folders
//   would follow it: the link is the caller's or the folder's owner's, or the folder is not both
//   sticky and writable by everyone (as /tmp is). The file at the end is the one replaced, or
//   created when it does not exist, and the links stay.
// - An existing file is replaced only where the caller could have opened it for writing. The new
//   file takes its owner and group (where the caller may give them), its permission bits and its
//   extended attributes (ACLs among them). Other hard links to it keep the old contents.
// - A new file gets the permission bits that a plain create would give it (0666 less the umask).
// - The temporary file is readable by its owner alone (or less, when the final bits are
//   narrower) until every byte is in; only then is it widened.
// - A device or FIFO (such as /dev/null) is written in place, or refused unopened, as `special` says.
// - Every link on the way, in the folders too, is one the rule above would follow.
//
// The contents are the pieces one after another, each written from where it is.
struct FilePiece {
  const std::uint8_t* bytes;
  std::size_t size;
};
bool replace_file_contents(const char* name, const FilePiece* pieces, std::size_t count,
                           SpecialFiles special = SpecialFiles::taken);

inline bool replace_file_contents(const char* name, const std::uint8_t* bytes, std::size_t size,
                                  SpecialFiles special = SpecialFiles::taken) {
  const FilePiece whole{bytes, size};
  return replace_file_contents(name, &whole, 1, special);
}

// The same outcome as replace_file_contents, for a name that did not exist when the caller last
// looked, with fewer system calls: the bytes go to an unnamed file in the folder, created with
// the bits a plain create gives, and the file is linked under the name once every byte is in.
// Until then no name leads to it, and it vanishes with the process if interrupted. Where a file
// has appeared under the name meanwhile, or the file system has no unnamed files, it is
// replace_file_contents that writes.
bool write_new_file_contents(const char* name, const std::uint8_t* bytes, std::size_t size,
                             SpecialFiles special = SpecialFiles::taken);
