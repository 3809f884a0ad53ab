// Replaces a file's contents so that a failure or an interruption never loses what it held before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_system.hpp"

// Makes `bytes` the whole contents of the named file, complete or not at all: they are written to
// a temporary file with a short name in the same folder, which is flushed to the disk (see
// outputs_flushed) and renamed over the name only after every byte was written, and the folder is
// flushed after the rename, so that a crash or power cut too leaves the old contents or the new
// ones. A failed flush of the file fails the whole (the old file stays); one of the folder fails
// it with the new contents in place. On failure, or when the program is interrupted (see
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
// - With `place` (a file a walk found), the file is replaced inside its folder's handle: the
//   temporary file is made, renamed and the folder flushed there, whatever `name` leads to
//   meanwhile; no link is followed but one the walk took (place->follow_link), by its path. `name`
//   is then only the file's name in messages.
//
// The contents are the pieces one after another, each written from where it is.
struct FilePiece {
  const std::uint8_t* bytes;
  std::size_t size;
};
bool replace_file_contents(const char* name, const FilePiece* pieces, std::size_t count,
                           SpecialFiles special = SpecialFiles::taken, const FileInFolder* place = nullptr);

inline bool replace_file_contents(const char* name, const std::uint8_t* bytes, std::size_t size,
                                  SpecialFiles special = SpecialFiles::taken, const FileInFolder* place = nullptr) {
  const FilePiece whole{bytes, size};
  return replace_file_contents(name, &whole, 1, special, place);
}

// The same outcome as replace_file_contents, for a name that did not exist when the caller last
// looked, with fewer system calls: the bytes go to an unnamed file in the folder, created with
// the bits a plain create gives, and the file is linked under the name once every byte is in.
// Until then no name leads to it, and it vanishes with the process if interrupted. Where a file
// has appeared under the name meanwhile, or the file system has no unnamed files, it is
// replace_file_contents that writes.
// With `place`, in its folder's handle, as replace_file_contents.
bool write_new_file_contents(const char* name, const std::uint8_t* bytes, std::size_t size,
                             SpecialFiles special = SpecialFiles::taken, const FileInFolder* place = nullptr);

// The same outcome for many files at a time, made durable together at far less cost than a flush
// each: stage_file_contents writes the contents to a temporary file beside the output (as
// replace_file_contents does) and starts its write-out to the disk without waiting, but gives no
// name; commit_staged_outputs then waits for all of them at once (one syncfs per file system;
// where that fails or is missing, a flush of each file), renames each over its output and flushes
// each folder once. A device or FIFO is written in place at once and stages nothing (refused, with
// SpecialFiles::refused). The temporary files stay registered (interruption.hpp) until committed
// or dropped.
struct StagedOutput {
  FolderRef folder;       // where both names are
  std::string temporary;  // "" when nothing is staged
  std::string target;     // the output's path, for messages
  std::string target_name;
  bool committed = false;  // set by commit_staged_outputs: durable and named
  int slot = -1;
};
bool stage_file_contents(const char* name, const std::uint8_t* bytes, std::size_t size, StagedOutput& staged,
                         SpecialFiles special = SpecialFiles::taken, const FileInFolder* place = nullptr);
void commit_staged_outputs(std::vector<StagedOutput>& staged);
// Removes the temporary files of outputs that will not be committed.
void drop_staged_outputs(std::vector<StagedOutput>& staged);

// Whether the functions above flush what they write: yes, unless the environment variable
// PIXCONV_NO_SYNC is set to anything but "" or "0", or stop_flushing_outputs was called (artkit's
// --no-sync), for outputs that need not outlive a crash. Devices and FIFOs are never flushed.
bool outputs_flushed();
void stop_flushing_outputs();

// Flushes the names in a folder ("" for the working folder) to the disk where outputs_flushed, as
// the functions above do after a rename: for a folder just made, call it on its parent. False only
// where a flush the file system supports failed.
bool flush_folder_names(const std::string& folder);

// Whether every link on the way to the folder of the output `path` is one that the writers above
// follow. Outputs come a folder at a time: the folder that passed last on this thread is not
// looked at again, by this or by the writers.
bool output_folder_links_allowed(const std::string& path);
