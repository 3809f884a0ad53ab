#include "platform/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool write_all(int fd, const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool write_and_close(int fd, const std::uint8_t* bytes, std::size_t size) {
  const bool written = write_all(fd, bytes, size);
  const bool closed = ::close(fd) == 0;
  return written && closed;
}

// What a plain "wb" open does; used where there is nothing to rename over.
bool write_in_place(const char* name, const std::uint8_t* bytes, std::size_t size) {
  const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  return fd >= 0 && write_and_close(fd, bytes, size);
}

// Gives the new file the owner, where we may (root may), and then the permission bits of the
// file it replaces; each only where the new file does not have it already.
void take_owner_and_mode(int fd, const struct stat& existing) {
  struct stat created {};
  const bool known = ::fstat(fd, &created) == 0;
  const bool owner_differs = !known || created.st_uid != existing.st_uid || created.st_gid != existing.st_gid;
  if (owner_differs) (void)!::fchown(fd, existing.st_uid, existing.st_gid);
  if (owner_differs || (created.st_mode & 07777) != (existing.st_mode & 07777)) {
    (void)::fchmod(fd, existing.st_mode & 07777);
  }
}

// A new file beside `target`, created with 0666 less the umask as a plain create would be.
int create_temporary(const std::string& target, std::string& temporary) {
  const std::size_t slash = target.rfind('/');
  const std::string directory = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%ld.%u.tmp", static_cast<long>(::getpid()), attempt);
    temporary = directory + "." + base + suffix;
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool replace_by_rename(const std::string& target, const struct stat* existing, const std::uint8_t* bytes,
                       std::size_t size) {
  std::string temporary;
  const int fd = create_temporary(target, temporary);
  if (fd < 0) return false;
  if (existing != nullptr) take_owner_and_mode(fd, *existing);
  if (write_and_close(fd, bytes, size) && ::rename(temporary.c_str(), target.c_str()) == 0) return true;
  ::unlink(temporary.c_str());
  return false;
}

// `target` exists and is no link; `status` is what stat says of it.
bool replace_existing(const std::string& target, const struct stat& status, const std::uint8_t* bytes,
                      std::size_t size) {
  if (!S_ISREG(status.st_mode)) return write_in_place(target.c_str(), bytes, size);
  return replace_by_rename(target, &status, bytes, size);
}

}  // namespace

bool replace_file_contents(const char* name, const std::uint8_t* bytes, std::size_t size) {
  struct stat status {};
  if (::lstat(name, &status) != 0) return errno == ENOENT && replace_by_rename(name, nullptr, bytes, size);
  if (!S_ISLNK(status.st_mode)) return replace_existing(name, status, bytes, size);
  // A link: the file replaced is the end of its chain, which keeps the links pointing to it.
  char* resolved = ::realpath(name, nullptr);
  if (resolved == nullptr) {
    // A dangling link: writing through it creates its target, as a plain open does.
    return errno == ENOENT && write_in_place(name, bytes, size);
  }
  const std::string target = resolved;
  std::free(resolved);
  return ::stat(target.c_str(), &status) == 0 && replace_existing(target, status, bytes, size);
}
