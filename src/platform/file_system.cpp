/*
 * POSIX wrappers for the program's file access: a path's status, folder listings, folder
 * descriptors that let a walk continue with openat relative to its parent, reading the start of a
 * file, and process queries. A folder's identity, its device and inode, is recorded when it is
 * listed and compared when the walk opens it. A folder replaced by another, or by a link, between
 * those two steps is therefore reported as changed and is not entered. Failures come back as false
 * or an errno value. Exceptions from a listing's add pass through after the stream is closed.
 */
#include "platform/file_system.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

FileIdentity identity_of(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

FileKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::regular;
  if (S_ISDIR(mode)) return FileKind::folder;
  if (S_ISLNK(mode)) return FileKind::link;
  return FileKind::other;
}

}  // namespace

FileStatus file_status(const std::string& path, bool follow_links) {
  FileStatus status;
  struct stat found {};
  // With follow_links false, lstat reports a symbolic link itself as FileKind::link.
  const int result = follow_links ? ::stat(path.c_str(), &found) : ::lstat(path.c_str(), &found);
  // On failure only `error` is set; the other fields keep FileStatus's defaults.
  if (result != 0) {
    status.error = errno;
    return status;
  }
  status.kind = kind_of(found.st_mode);
  status.identity = {static_cast<std::uint64_t>(found.st_dev), static_cast<std::uint64_t>(found.st_ino)};
  status.size = static_cast<std::uint64_t>(found.st_size);
  status.modified = static_cast<std::int64_t>(found.st_mtime);
  return status;
}

bool folder_entries(const std::string& folder, FolderListing& entries, FileIdentity* listed) {
  DIR* stream = ::opendir(folder.c_str());
  if (stream == nullptr) return false;
  struct stat status {};
  // The identity comes from the open stream's descriptor, so it belongs to the folder actually
  // read even if the path changes meanwhile.
  if (listed != nullptr && ::fstat(::dirfd(stream), &status) == 0) *listed = identity_of(status);
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Some file systems report DT_UNKNOWN, and such entries are passed on as unknown rather than
    // guessed.
    const ListedKind kind = entry->d_type == DT_DIR       ? ListedKind::folder
                            : entry->d_type == DT_LNK     ? ListedKind::link
                            : entry->d_type == DT_UNKNOWN ? ListedKind::unknown
                                                          : ListedKind::not_folder;
    // The stream is closed before rethrowing, so a failed add does not leak its descriptor.
    try {
      entries.add(name, kind);
    } catch (...) {
      ::closedir(stream);
      throw;
    }
  }
  ::closedir(stream);
  return true;
}

OpenFolder::~OpenFolder() { ::close(handle_); }

// A folder the caller may enter but not list is opened for *at calls alone (O_PATH).
FolderRef open_folder(const std::string& path) {
  // An empty path opens the current folder.
  const char* const name = path.empty() ? "." : path.c_str();
  int fd = ::open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool readable = fd >= 0;
  // Only EACCES falls back to O_PATH, and `readable` records whether the folder can be listed.
  if (fd < 0 && errno == EACCES) fd = ::open(name, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat status {};
  ::fstat(fd, &status);
  return std::make_shared<const OpenFolder>(path, fd, readable, identity_of(status));
}

FolderRef open_walked_folder(const OpenFolder* parent, const std::string& name, const FileIdentity& listed,
                             bool& changed) {
  changed = false;
  if (parent == nullptr) {
    FolderRef root = open_folder(name);
    if (root == nullptr) return nullptr;
    // Identities are equal when neither is less than the other; any other root is reported as
    // changed and not returned.
    changed = root->identity() < listed || listed < root->identity();
    return changed ? nullptr : root;
  }
  // O_NOFOLLOW makes a link put in the folder's place fail with ELOOP instead of being entered.
  const int fd = ::openat(parent->handle(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // A link, a non-folder or a vanished name counts as changed; other errors such as EACCES are
    // plain failures.
    changed = errno == ELOOP || errno == ENOTDIR || errno == ENOENT;
    return nullptr;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    ::close(fd);
    return nullptr;
  }
  FolderRef folder = std::make_shared<const OpenFolder>(parent->path() + "/" + name, fd, true, identity_of(status));
  changed = folder->identity() < listed || listed < folder->identity();
  return changed ? nullptr : folder;
}

bool walk_may_follow_link(const std::string& path) {
  struct stat link {};
  struct stat target {};
  // A link is followed when lstat fails or the link belongs to the effective user; otherwise only
  // when its target has the same owner or cannot be examined.
  if (::lstat(path.c_str(), &link) != 0 || link.st_uid == ::geteuid()) return true;
  return ::stat(path.c_str(), &target) != 0 || target.st_uid == link.st_uid;
}

bool make_folder(const std::string& path) {
  // An existing folder counts as made; EEXIST on anything but a folder is false.
  if (::mkdir(path.c_str(), 0777) == 0) return true;
  struct stat found {};
  return errno == EEXIST && ::stat(path.c_str(), &found) == 0 && S_ISDIR(found.st_mode);
}

bool is_path_separator(char c) { return c == '/'; }

std::string name_clash_key(const std::string& path) { return ascii_lower_case(path); }

namespace {

bool is_regular_file(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

// Reads on from `start.held` to the end of the file, a read error or `room`.
void read_on(int fd, std::uint8_t* bytes, std::size_t room, FileStart& start) {
  // EINTR retries; a read of 0 is the end; any other error is stored and ends reading.
  while (start.held < room) {
    const ssize_t got = ::read(fd, bytes + start.held, room - start.held);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) start.error = errno;
    if (got <= 0) return;
    start.held += static_cast<std::size_t>(got);
  }
}

}  // namespace

bool read_file_start(const std::string& name, std::uint8_t* bytes, std::size_t room, std::uint64_t expected_size,
                     FileStart& start, SpecialFiles special, const FileInFolder* place) {
  start = {};
  const bool refuse = special == SpecialFiles::refused;
  // O_NONBLOCK keeps opening a FIFO from waiting for a writer when special files are refused.
  const int flags = O_RDONLY | O_CLOEXEC | (refuse ? O_NONBLOCK : 0);
  const int fd = place == nullptr ? ::open(name.c_str(), flags)
                                  : ::openat(place->folder->handle(), place->name.c_str(),
                                             flags | (place->follow_link ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    start.error = errno;
    return false;
  }
  if (refuse && !is_regular_file(fd)) {
    start.refused = true;
    ::close(fd);
    return false;
  }
  // A regular file's read comes short only at its end: one more byte than expected tells whether
  // it grew.
  if (expected_size > 0 && expected_size < room) {
    // With expected_size 1000 and room 4096, 1001 bytes are asked for: 1000 back means the size is
    // known and reading is done, while 1001 means the file grew and reading continues.
    const std::size_t wanted = static_cast<std::size_t>(expected_size) + 1;
    const ssize_t got = ::read(fd, bytes, wanted);
    if (got >= 0 && static_cast<std::size_t>(got) < wanted) {
      start.held = static_cast<std::size_t>(got);
      start.size = start.held;
      start.size_known = true;
      ::close(fd);
      return true;
    }
    // A failed read (-1) leaves held at 0, and read_on starts over from the beginning.
    if (got > 0) start.held = static_cast<std::size_t>(got);
  }
  read_on(fd, bytes, room, start);
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    // The size is at least what was read, because the file may have grown during reading.
    start.size = std::max<std::uint64_t>(static_cast<std::uint64_t>(status.st_size), start.held);
    start.size_known = true;
  }
  ::close(fd);
  return true;
}

std::size_t open_files_allowed() {
  struct rlimit limit {};
  // If getrlimit fails or there is no limit, SIZE_MAX is returned.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  return static_cast<std::size_t>(limit.rlim_cur);
}

bool standard_error_takes_control_sequences() { return ::isatty(STDERR_FILENO) == 1; }
