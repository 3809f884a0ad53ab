// Linked into a copy of pixconv or artkit with --wrap=write,fsync,syncfs,close,renameat: raises a real
// signal at the moment that PIXCONV_SHIM_AT names (after the first write, at the first flush,
// before the close, before or after the rename), the signal numbered PIXCONV_SHIM_SIGNAL.
// PIXCONV_SHIM_IGNORE names a signal that is ignored before main runs, as nohup leaves SIGHUP.
// With PIXCONV_SHIM_FAIL_FLUSHES set, every flush (fsync, syncfs) fails with EIO, as a disk's
// write error makes it.
#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern "C" {
ssize_t __real_write(int fd, const void* bytes, size_t size);
int __real_fsync(int fd);
int __real_syncfs(int fd);
int __real_close(int fd);
int __real_renameat(int from_folder, const char* from, int to_folder, const char* to);
}

namespace {

void raise_if_at(const char* moment) {
  const char* at = std::getenv("PIXCONV_SHIM_AT");
  const char* signal_number = std::getenv("PIXCONV_SHIM_SIGNAL");
  if (at != nullptr && signal_number != nullptr && std::strcmp(at, moment) == 0) ::raise(std::atoi(signal_number));
}

// Only the output's file descriptors: the program writes nothing else through write and close.
bool is_output(int fd) { return fd > 2; }

struct IgnoreAtStart {
  IgnoreAtStart() {
    if (const char* ignored = std::getenv("PIXCONV_SHIM_IGNORE")) ::signal(std::atoi(ignored), SIG_IGN);
  }
} ignore_at_start;

}  // namespace

extern "C" ssize_t __wrap_write(int fd, const void* bytes, size_t size) {
  const ssize_t written = __real_write(fd, bytes, size);
  if (is_output(fd)) raise_if_at("write");
  return written;
}

bool flushes_fail() { return std::getenv("PIXCONV_SHIM_FAIL_FLUSHES") != nullptr; }

extern "C" int __wrap_fsync(int fd) {
  raise_if_at("fsync");
  if (flushes_fail()) {
    errno = EIO;
    return -1;
  }
  return __real_fsync(fd);
}

extern "C" int __wrap_syncfs(int fd) {
  if (flushes_fail()) {
    errno = EIO;
    return -1;
  }
  return __real_syncfs(fd);
}

extern "C" int __wrap_close(int fd) {
  if (is_output(fd)) raise_if_at("close");
  return __real_close(fd);
}

extern "C" int __wrap_renameat(int from_folder, const char* from, int to_folder, const char* to) {
  raise_if_at("rename");
  const int result = __real_renameat(from_folder, from, to_folder, to);
  raise_if_at("renamed");
  return result;
}
