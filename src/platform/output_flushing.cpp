// Whether outputs are flushed (output_file.hpp), for every platform: one switch for the process,
// read from the environment on first use.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/output_file.hpp"

namespace {

bool environment_allows_flushing() {
  const char* value = std::getenv("PIXCONV_NO_SYNC");
  return value == nullptr || value[0] == '\0' || std::strcmp(value, "0") == 0;
}

std::atomic<bool>& flushing() {
  static std::atomic<bool> flushed{environment_allows_flushing()};
  return flushed;
}

}  // namespace

bool outputs_flushed() { return flushing().load(std::memory_order_relaxed); }

void stop_flushing_outputs() { flushing().store(false, std::memory_order_relaxed); }
