// Windows: interruptions come as console control events (Ctrl-C, Ctrl-Break, the console closed,
// logoff, shutdown), each on a thread of its own that the system starts. The process then ends
// with STATUS_CONTROL_C_EXIT, as a console program stopped by Ctrl-C does.
#include <windows.h>

#include <atomic>
#include <cstdio>

#include "platform/interruption.hpp"
#include "platform/temporary_files.hpp"

namespace {

constexpr UINT INTERRUPTED_STATUS = 0xC000013A;  // STATUS_CONTROL_C_EXIT

std::atomic<bool> deferring{false};
std::atomic<bool> recorded{false};

// Holds take it shared; the handler takes it whole, so it waits for every file being created to
// be registered first.
SRWLOCK creating_files = SRWLOCK_INIT;

void delete_path(int, const char* path) {
  wchar_t wide[MAX_TEMPORARY_FILE_PATH];  // no heap: another thread may hold its lock
  if (::MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, MAX_TEMPORARY_FILE_PATH) > 0) ::DeleteFileW(wide);
}

[[noreturn]] void die_interrupted() {
  ::AcquireSRWLockExclusive(&creating_files);
  remove_registered_temporary_files(delete_path);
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

InterruptionHold::InterruptionHold() : saved_mask_{} { ::AcquireSRWLockShared(&creating_files); }

InterruptionHold::~InterruptionHold() { ::ReleaseSRWLockShared(&creating_files); }
