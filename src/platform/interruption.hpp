// Interruption by the user or the system (Ctrl-C, SIGTERM, SIGHUP, or SIGPIPE when a reader of the
// output goes away): no temporary file outlives it.
#pragma once

#include <cstddef>

// How a program meets an interruption. Install one of the two once, at start, before any thread
// is started; the program then ends as interrupted programs do: it dies of the same signal, so a
// shell sees 128 + its number (130 for Ctrl-C, 143 for SIGTERM, 129 for SIGHUP, 141 for SIGPIPE).
//
// - immediate (pixconv; single-threaded programs): the handler removes every registered temporary
//   file and dies at once. An output is then its old or its new contents, never a mix.
// - deferred (artkit's many-file commands; threads): the handler only records the interruption.
//   The program asks interruption_requested() between files and stops taking new ones; files in
//   flight finish (or the program drops them, which removes their temporary files); then it prints
//   what it must (a summary) and calls die_if_interrupted(). A second interruption before that
//   acts at once, as in immediate mode.
//
// Signals that were ignored when the program started (as nohup leaves SIGHUP) stay ignored. Both
// modes also ignore SIGXFSZ, so that writing past the file size limit (ulimit -f) fails with an
// error that the writer reports, instead of killing the program with a partial file behind it.
//
// A Windows build does the same with a console control handler (Ctrl-C, Ctrl-Break, close) that
// removes the registered files and ends the process with the conventional status.
enum class InterruptionMode { immediate, deferred };

void install_interruption_handling(InterruptionMode mode);

// True once an interruption was recorded in deferred mode. Cheap enough to ask per file.
bool interruption_requested();

// If an interruption was recorded: flushes standard output and standard error, removes every
// registered temporary file and dies of the recorded signal. Otherwise returns at once.
void die_if_interrupted();

// The registry of temporary files in flight, which the handler removes. Safe to use from many
// threads at once and from the handler: fixed slots, no allocation, no locks.
// replace_file_contents (output_file.hpp) registers its own temporary files; other code that
// writes a temporary file and renames it into place does the same:
//
//   {
//     const InterruptionHold hold;            // so that the file never exists unregistered
//     create the file exclusively, or fail;
//     slot = register_temporary_file(folder, name);
//     if (slot == NO_TEMPORARY_FILE_SLOT) remove the file and fail;
//   }
//   write, close, rename into place (or remove it);
//   release_temporary_file(slot);             // after the rename or the removal
//
// A handler running on another thread (a second signal in deferred mode) may miss a file that is
// being created at that moment; it never removes a file that was not registered.
constexpr int NO_TEMPORARY_FILE_SLOT = -1;
constexpr std::size_t MAX_TEMPORARY_FILES = 1024;      // in flight at once, in the whole process
constexpr std::size_t MAX_TEMPORARY_FILE_PATH = 4096;  // bytes, with the terminating zero

// Records the file `name` (copied) in the folder whose handle is `folder` (an open folder's, which
// must stay open while the file is registered; on Windows NO_FOLDER_HANDLE, and `name` is the
// file's path). NO_TEMPORARY_FILE_SLOT when every slot is taken or the name is too long.
constexpr int NO_FOLDER_HANDLE = -1;
int register_temporary_file(int folder, const char* name);
// Forgets the path of a slot that register_temporary_file returned; the file itself is not touched.
void release_temporary_file(int slot);

// While one lives, an interruption on this thread waits until it is destroyed, so that a file is
// never created without being registered. Hold it only for a few system calls.
class InterruptionHold {
 public:
  InterruptionHold();
  ~InterruptionHold();
  InterruptionHold(const InterruptionHold&) = delete;
  InterruptionHold& operator=(const InterruptionHold&) = delete;

 private:
  unsigned char saved_mask_[128];  // the thread's signal mask (a sigset_t) before the hold
};
