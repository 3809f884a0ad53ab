// register_temporary_file and release_temporary_file (interruption.hpp) for every platform: fixed
// slots of lock-free atomics that a signal or console handler may take from under any thread.
#include "platform/temporary_files.hpp"

#include <atomic>
#include <cstring>

#include "platform/interruption.hpp"

namespace {

// A slot is free, being filled, holding a name, or taken by the handler, which removes its file.
enum SlotState : int { SLOT_FREE, SLOT_FILLING, SLOT_HELD, SLOT_REMOVING };

std::atomic<int> slot_states[MAX_TEMPORARY_FILES];
int slot_folders[MAX_TEMPORARY_FILES];
char slot_names[MAX_TEMPORARY_FILES][MAX_TEMPORARY_FILE_PATH];

static_assert(std::atomic<int>::is_always_lock_free, "a handler may only touch lock-free atomics");

}  // namespace

int register_temporary_file(int folder, const char* name) {
  const std::size_t length = std::strlen(name);
  if (length >= MAX_TEMPORARY_FILE_PATH) return NO_TEMPORARY_FILE_SLOT;
  for (std::size_t slot = 0; slot < MAX_TEMPORARY_FILES; ++slot) {
    int free = SLOT_FREE;
    if (!slot_states[slot].compare_exchange_strong(free, SLOT_FILLING)) continue;
    slot_folders[slot] = folder;
    std::memcpy(slot_names[slot], name, length + 1);
    slot_states[slot].store(SLOT_HELD);
    return static_cast<int>(slot);
  }
  return NO_TEMPORARY_FILE_SLOT;
}

void release_temporary_file(int slot) {
  if (slot < 0 || static_cast<std::size_t>(slot) >= MAX_TEMPORARY_FILES) return;
  // A slot the handler has taken stays taken: the process is ending.
  int held = SLOT_HELD;
  slot_states[slot].compare_exchange_strong(held, SLOT_FREE);
}

void remove_registered_temporary_files(void (*remove)(int folder, const char* name)) {
  for (std::size_t slot = 0; slot < MAX_TEMPORARY_FILES; ++slot) {
    int held = SLOT_HELD;
    if (slot_states[slot].compare_exchange_strong(held, SLOT_REMOVING)) remove(slot_folders[slot], slot_names[slot]);
  }
}
