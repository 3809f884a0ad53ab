/*
 * Catches SIGINT, SIGTERM, SIGHUP and SIGPIPE with one handler. In deferred mode the first signal
 * is only recorded in an atomic, and die_if_interrupted acts on it later. Otherwise, or on a
 * second signal, die_of removes the registered temporary files and re-raises the signal with its
 * default action, so the process dies of it. InterruptionHold blocks the same signals on its
 * thread and restores the earlier mask when destroyed.
 */
#include "platform/interruption.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/temporary_files.hpp"

namespace {

// SIGPIPE too: a reader that goes away (| head) ends the program as its default action did, but
// without leaving the files in flight behind. Ignoring it instead would change the status.
constexpr int INTERRUPTING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

std::atomic<bool> deferring{false};
// Zero means none recorded; every signal number is nonzero.
std::atomic<int> recorded_signal{0};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the handler may only touch lock-free atomics");
static_assert(sizeof(sigset_t) <= sizeof(InterruptionHold), "InterruptionHold holds a sigset_t");

void unlink_in_folder(int folder, const char* name) { ::unlinkat(folder, name, 0); }

[[noreturn]] void die_of(int signal_number) {
  remove_registered_temporary_files(unlink_in_folder);
  // The default action must be back before raise, or raise would re-enter this handler instead of
  // ending the process.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigaction(signal_number, &default_action, nullptr);
  // Inside the handler sa_mask blocks this signal, so raise would leave it pending without this
  // unblock.
  sigset_t just_this;
  ::sigemptyset(&just_this);
  ::sigaddset(&just_this, signal_number);
  ::pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
  ::raise(signal_number);
  ::_exit(128 + signal_number);  // not reached: the signal's default action ends the process
}

void on_interruption(int signal_number) {
  if (deferring.load()) {
    int none = 0;
    // Only the first signal wins the exchange from zero; a later one fails it and falls through to
    // die_of.
    if (recorded_signal.compare_exchange_strong(none, signal_number)) return;
  }
  die_of(signal_number);
}

bool ignored_at_start(int signal_number) {
  struct sigaction current {};
  return ::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

sigset_t interrupting_signals() {
  sigset_t signals;
  ::sigemptyset(&signals);
  for (const int signal_number : INTERRUPTING_SIGNALS) ::sigaddset(&signals, signal_number);
  return signals;
}

}  // namespace

void install_interruption_handling(InterruptionMode mode) {
  deferring.store(mode == InterruptionMode::deferred);
  ::signal(SIGXFSZ, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = on_interruption;
  action.sa_mask = interrupting_signals();  // one handler at a time
  // With SA_RESTART, a system call cut short by a deferred signal resumes instead of failing with
  // EINTR.
  action.sa_flags = SA_RESTART;             // deferred: the program's own system calls go on
  for (const int signal_number : INTERRUPTING_SIGNALS) {
    if (!ignored_at_start(signal_number)) ::sigaction(signal_number, &action, nullptr);
  }
}

bool interruption_requested() { return recorded_signal.load() != 0; }

void die_if_interrupted() {
  const int signal_number = recorded_signal.load();
  if (signal_number == 0) return;
  std::fflush(stdout);
  std::fflush(stderr);
  die_of(signal_number);
}

InterruptionHold::InterruptionHold() : saved_mask_{} {
  const sigset_t signals = interrupting_signals();
  sigset_t saved;
  ::pthread_sigmask(SIG_BLOCK, &signals, &saved);
  // The saved mask is kept as bytes; the static_assert above guarantees a sigset_t fits.
  std::memcpy(saved_mask_, &saved, sizeof saved);
}

InterruptionHold::~InterruptionHold() {
  sigset_t saved;
  std::memcpy(&saved, saved_mask_, sizeof saved);
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}
