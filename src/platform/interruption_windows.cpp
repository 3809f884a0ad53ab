// Windows: interruptions come as console control events (Ctrl-C, Ctrl-Break, the console closed,
// logoff, shutdown), each on a thread of its own that the system starts. The process then ends
// with STATUS_CONTROL_C_EXIT, as a console program stopped by Ctrl-C does.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/interruption.hpp"

namespace {

constexpr UINT INTERRUPTED_STATUS = 0xC000013A;  // STATUS_CONTROL_C_EXIT

// A slot is free, being filled, holding a path, or taken by the handler, which removes its file.
enum SlotState : int { SLOT_FREE, SLOT_FILLING, SLOT_HELD, SLOT_REMOVING };

std::atomic<int> slot_states[MAX_TEMPORARY_FILES];
char slot_paths[MAX_TEMPORARY_FILES][MAX_TEMPORARY_FILE_PATH];

std::atomic<bool> deferring{false};
std::atomic<bool> recorded{false};

// Holds take it shared; the handler takes it whole, so it waits for every file being created to
// be registered first.
SRWLOCK creating_files = SRWLOCK_INIT;

void remove_registered_files() {
  wchar_t wide[MAX_TEMPORARY_FILE_PATH];  // no heap: another thread may hold its lock
  for (std::size_t slot = 0; slot < MAX_TEMPORARY_FILES; ++slot) {
    int held = SLOT_HELD;
    if (!slot_states[slot].compare_exchange_strong(held, SLOT_REMOVING)) continue;
    if (::MultiByteToWideChar(CP_UTF8, 0, slot_paths[slot], -1, wide, MAX_TEMPORARY_FILE_PATH) > 0) {
      ::DeleteFileW(wide);
    }
  }
}

[[noreturn]] void die_interrupted() {
  ::AcquireSRWLockExclusive(&creating_files);
  remove_registered_files();
  // At once, as a signal would end it: no exit handlers, which could wait on locks that the
  // interrupted threads hold.
  ::TerminateProcess(::GetCurrentProcess(), INTERRUPTED_STATUS);
  ::ExitProcess(INTERRUPTED_STATUS);  // not reached
}

// Ctrl-C and Ctrl-Break may wait for the program; the other events end the process as soon as
// the handler returns, so they never do.
BOOL WINAPI on_control_event(DWORD event) {
  const bool may_wait = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
  if (!may_wait && event != CTRL_CLOSE_EVENT && event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT) {
    return FALSE;
  }
  if (may_wait && deferring.load()) {
    bool none = false;
    if (recorded.compare_exchange_strong(none, true)) return TRUE;
  }
  die_interrupted();
}

}  // namespace

// A process started with Ctrl-C disabled (as by CREATE_NEW_PROCESS_GROUP) is not sent it, so what
// was ignored at start stays ignored. There is no SIGXFSZ: a full disk is a failed write.
void install_interruption_handling(InterruptionMode mode) {
  deferring.store(mode == InterruptionMode::deferred);
  ::SetConsoleCtrlHandler(on_control_event, TRUE);
}

bool interruption_requested() { return recorded.load(); }

void die_if_interrupted() {
  if (!recorded.load()) return;
  std::fflush(stdout);
  std::fflush(stderr);
  die_interrupted();
}

int register_temporary_file(const char* path) {
  const std::size_t length = std::strlen(path);
  if (length >= MAX_TEMPORARY_FILE_PATH) return NO_TEMPORARY_FILE_SLOT;
  for (std::size_t slot = 0; slot < MAX_TEMPORARY_FILES; ++slot) {
    int free = SLOT_FREE;
    if (!slot_states[slot].compare_exchange_strong(free, SLOT_FILLING)) continue;
    std::memcpy(slot_paths[slot], path, length + 1);
    slot_states[slot].store(SLOT_HELD);
    return static_cast<int>(slot);
  }
  return NO_TEMPORARY_FILE_SLOT;
}

void release_temporary_file(int slot) {
  if (slot < 0 || static_cast<std::size_t>(slot) >= MAX_TEMPORARY_FILES) return;
  int held = SLOT_HELD;  // a slot the handler has taken stays taken: the process is ending
  slot_states[slot].compare_exchange_strong(held, SLOT_FREE);
}

InterruptionHold::InterruptionHold() : saved_mask_{} { ::AcquireSRWLockShared(&creating_files); }

InterruptionHold::~InterruptionHold() { ::ReleaseSRWLockShared(&creating_files); }
