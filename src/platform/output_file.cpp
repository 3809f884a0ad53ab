#include "platform/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/interruption.hpp"
#include "platform/path_links.hpp"

namespace {

constexpr int MAX_LINKS_FOLLOWED = 40;  // as the kernel allows in one path
constexpr mode_t PERMISSION_BITS = 07777;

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

bool write_all(int fd, const FilePiece* pieces, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!write_all(fd, pieces[i].bytes, pieces[i].size)) return false;
  }
  return true;
}

// The file a name stands for: the end of the chain of links it may be, existing or not, and its
// folder held open.
struct Target {
  std::string path;  // for messages, and the link that a walk took
  FolderRef folder;
  std::string name;  // in `folder`
  bool exists = false;
  struct stat status {};
};

// What a plain "wb" open does; used for devices and FIFOs, where there is nothing to rename over.
bool write_in_place(const Target& target, const FilePiece* pieces, std::size_t count) {
  const int fd = ::openat(target.folder->handle(), target.name.c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return false;
  const bool written = write_all(fd, pieces, count);
  return ::close(fd) == 0 && written;
}

// The folder part of a path, ending in '/', or "" for a bare name.
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// fsync, not fdatasync: the owner, mode and attributes the file took must last as its bytes do.
bool flush_file(int fd) { return !outputs_flushed() || ::fsync(fd) == 0; }

// The file's name in its folder.
std::string name_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The target's path, with links followed where allowed, and its folder opened. False where a link
// may not be followed, the chain is too long, a status cannot be read or the folder cannot be opened.
bool find_target(const char* name, Target& target) {
  if (!output_folder_links_allowed(name)) return false;
  target.path = name;
  for (int followed = 0; followed <= MAX_LINKS_FOLLOWED; ++followed) {
    target.exists = ::lstat(target.path.c_str(), &target.status) == 0;
    if (!target.exists && errno != ENOENT) return false;
    if (!target.exists || !S_ISLNK(target.status.st_mode)) {
      target.folder = open_folder(folder_of(target.path));
      target.name = name_of(target.path);
      return target.folder != nullptr;
    }
    std::string contents;
    if (!protected_symlinks_rule_allows(folder_of(target.path), target.status) || !read_link(target.path, contents))
      return false;
    target.path = contents.front() == '/' ? contents : folder_of(target.path) + contents;
    if (!output_folder_links_allowed(target.path)) return false;
  }
  return false;
}

// The same for a walked file, in its folder's handle: a link there is followed by its path only
// where the walk took the file as one.
bool find_target(const char* name, const FileInFolder* place, Target& target) {
  if (place == nullptr) return find_target(name, target);
  target.exists = ::fstatat(place->folder->handle(), place->name.c_str(), &target.status, AT_SYMLINK_NOFOLLOW) == 0;
  if (!target.exists && errno != ENOENT) return false;
  if (target.exists && S_ISLNK(target.status.st_mode)) return place->follow_link && find_target(name, target);
  target.path = name;
  target.folder = place->folder;
  target.name = place->name;
  return true;
}

// A path to the target through its folder's handle, for the calls that take no handle.
std::string path_through_handle(const Target& target) {
  static const bool have_proc = ::access("/proc/self/fd", X_OK) == 0;
  if (!have_proc) return target.path;
  return "/proc/self/fd/" + std::to_string(target.folder->handle()) + "/" + target.name;
}

// Read without changing it, which umask() cannot do while other threads create files.
mode_t read_umask() {
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char text[1024];
    const ssize_t length = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    text[length > 0 ? length : 0] = '\0';
    const char* line = std::strstr(text, "\nUmask:");
    unsigned mask = 0;
    if (line != nullptr && std::sscanf(line, "\nUmask: %o", &mask) == 1) return static_cast<mode_t>(mask & 0777);
  }
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

mode_t new_file_mode() {
  static const mode_t mode = 0666 & ~read_umask();
  return mode;
}

// A file created beside the target, in its folder's handle, under a short name, and registered
// for removal on interruption.
struct Temporary {
  std::string name;
  int fd = -1;
  int slot = NO_TEMPORARY_FILE_SLOT;
};

bool create_temporary(const OpenFolder& folder, mode_t mode, Temporary& temporary) {
  static std::atomic<unsigned> created{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, ".pixconv-%ld-%u.tmp", static_cast<long>(::getpid()), created.fetch_add(1));
    temporary.name = name;
    const InterruptionHold hold;
    temporary.fd = ::openat(folder.handle(), name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (temporary.fd < 0 && errno == EEXIST) continue;
    if (temporary.fd < 0) return false;
    temporary.slot = register_temporary_file(folder.handle(), name);
    if (temporary.slot != NO_TEMPORARY_FILE_SLOT) return true;
    ::close(temporary.fd);
    ::unlinkat(folder.handle(), name, 0);
    return false;
  }
  return false;
}

// Zero-separated names, or a value, from one of the *xattr calls, which say ERANGE when the
// attributes grew between asking for the size and reading.
template <class Query>
std::string query_attributes(Query query) {
  std::string bytes;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = query(nullptr, 0);
    if (size <= 0) return {};
    bytes.resize(static_cast<std::size_t>(size));
    const ssize_t got = query(bytes.data(), bytes.size());
    if (got >= 0) return bytes.substr(0, static_cast<std::size_t>(got));
    if (errno != ERANGE) return {};
  }
  return {};
}

std::vector<std::string> split_names(const std::string& names) {
  std::vector<std::string> split;
  for (std::size_t start = 0; start < names.size();) {
    const std::size_t end = names.find('\0', start);
    split.push_back(names.substr(start, end - start));
    start = end == std::string::npos ? names.size() : end + 1;
  }
  return split;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  for (const std::string& each : names) {
    if (each == name) return true;
  }
  return false;
}

// Gives the new file what the file it replaces has: owner and group where the caller may give
// them, permission bits, and every extended attribute (ACLs among them) that can be set. Those
// that the new file had from its folder alone (a default ACL) are dropped first.
void take_identity(int fd, const Target& old) {
  struct stat created {};
  if (::fstat(fd, &created) == 0 && (created.st_uid != old.status.st_uid || created.st_gid != old.status.st_gid)) {
    if (::fchown(fd, old.status.st_uid, old.status.st_gid) != 0)
      (void)!::fchown(fd, static_cast<uid_t>(-1), old.status.st_gid);
  }
  const std::string through_handle = path_through_handle(old);
  const char* const old_path = through_handle.c_str();
  const std::vector<std::string> old_names =
      split_names(query_attributes([&](char* list, std::size_t size) { return ::llistxattr(old_path, list, size); }));
  const std::vector<std::string> new_names =
      split_names(query_attributes([&](char* list, std::size_t size) { return ::flistxattr(fd, list, size); }));
  for (const std::string& name : new_names) {
    if (!contains(old_names, name)) ::fremovexattr(fd, name.c_str());
  }
  ::fchmod(fd, old.status.st_mode & PERMISSION_BITS);
  for (const std::string& name : old_names) {
    const std::string value = query_attributes(
        [&](char* bytes, std::size_t size) { return ::lgetxattr(old_path, name.c_str(), bytes, size); });
    ::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0);
  }
}

// A new file widens to what a plain create gives, unless its folder's default ACL set its bits.
void widen_new_file(int fd) {
  if (::fgetxattr(fd, "system.posix_acl_access", nullptr, 0) >= 0) return;
  ::fchmod(fd, new_file_mode());
}

// Writes the temporary file of a replacement and gives it the target's identity; false (the file
// removed and its slot released) when that fails. `staged`: the write-out is only started, not
// waited for.
bool write_temporary(const Target& target, const FilePiece* pieces, std::size_t count, bool staged,
                     Temporary& temporary) {
  const mode_t final_mode = target.exists ? target.status.st_mode & PERMISSION_BITS : new_file_mode();
  if (!create_temporary(*target.folder, final_mode & 0600, temporary)) return false;
  bool written = write_all(temporary.fd, pieces, count);
  if (written && target.exists) take_identity(temporary.fd, target);
  if (written && !target.exists) widen_new_file(temporary.fd);
  if (staged && written && outputs_flushed()) ::sync_file_range(temporary.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  written = written && (staged || flush_file(temporary.fd));
  written = ::close(temporary.fd) == 0 && written;
  if (written) return true;
  ::unlinkat(target.folder->handle(), temporary.name.c_str(), 0);
  release_temporary_file(temporary.slot);
  return false;
}

// A file system that cannot flush a folder (EINVAL, ENOTSUP, EROFS) and a folder the caller may not
// read are no failure: there is nothing more to do there.
bool flush_folder(const OpenFolder& folder) {
  if (!outputs_flushed() || !folder.readable()) return true;
  return ::fsync(folder.handle()) == 0 || errno == EINVAL || errno == ENOTSUP || errno == EROFS;
}

bool replace_by_rename(const Target& target, const FilePiece* pieces, std::size_t count) {
  Temporary temporary;
  if (!write_temporary(target, pieces, count, false, temporary)) return false;
  const int folder = target.folder->handle();
  const bool replaced = ::renameat(folder, temporary.name.c_str(), folder, target.name.c_str()) == 0;
  if (!replaced) ::unlinkat(folder, temporary.name.c_str(), 0);
  release_temporary_file(temporary.slot);
  return replaced && flush_folder(*target.folder);
}

// Opens a staged file and calls `flush` (fsync for the file, syncfs for its file system) on it;
// false when it cannot be opened or the flush fails.
bool flush_staged_file(const StagedOutput& output, int (*flush)(int)) {
  const int fd = ::openat(output.folder->handle(), output.temporary.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  const bool flushed = flush(fd) == 0;
  ::close(fd);
  return flushed;
}

// Waits until every staged file is on the disk: one syncfs for each file system they are on,
// which reports write-back errors since Linux 5.8; where it fails, each file of that file system
// is flushed on its own, so that only those that fail are lost. Returns each file's outcome.
std::vector<bool> flush_staged(const std::vector<StagedOutput>& staged) {
  std::vector<bool> durable(staged.size(), true);
  std::vector<std::uint64_t> synced;
  for (std::size_t i = 0; i < staged.size(); ++i) {
    if (staged[i].temporary.empty()) continue;
    const std::uint64_t device = staged[i].folder->identity().device;
    if (std::find(synced.begin(), synced.end(), device) != synced.end()) continue;
    if (!flush_staged_file(staged[i], ::syncfs)) {
      for (std::size_t j = i; j < staged.size(); ++j)
        durable[j] = staged[j].temporary.empty() || flush_staged_file(staged[j], ::fsync);
      return durable;
    }
    synced.push_back(device);
  }
  return durable;
}

// Gives an unnamed file (O_TMPFILE) the name in the folder, which must be free. Kernels before
// 6.10 let only a privileged caller link by descriptor; others go through its name in /proc.
bool link_unnamed_file(int fd, const OpenFolder& folder, const char* name) {
  if (::linkat(fd, "", folder.handle(), name, AT_EMPTY_PATH) == 0) return true;
  if (errno != ENOENT && errno != EPERM) return false;
  char by_number[32];
  std::snprintf(by_number, sizeof by_number, "/proc/self/fd/%d", fd);
  return ::linkat(AT_FDCWD, by_number, folder.handle(), name, AT_SYMLINK_FOLLOW) == 0;
}

// As a plain open for writing would need: the caller's own rights over the file, not the folder's.
bool caller_may_write(const Target& target) {
  return ::faccessat(target.folder->handle(), target.name.c_str(), W_OK, AT_EACCESS) == 0;
}

}  // namespace

bool output_folder_links_allowed(const std::string& path) {
  thread_local std::string passed = "/";  // the root has no link on its way
  const std::string folder = folder_of(path);
  if (folder == passed) return true;
  if (!path_links_allowed(folder)) return false;
  passed = folder;
  return true;
}

// A file system that cannot flush a folder (EINVAL, ENOTSUP, EROFS) and a folder the caller may not
// open for reading are no failure: there is nothing more to do there.
bool flush_folder_names(const std::string& folder) {
  if (!outputs_flushed()) return true;
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno == EACCES;
  const bool flushed = ::fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP || errno == EROFS;
  ::close(fd);
  return flushed;
}

bool replace_file_contents(const char* name, const FilePiece* pieces, std::size_t count, SpecialFiles special,
                           const FileInFolder* place) {
  Target target;
  if (!find_target(name, place, target)) return false;
  if (!target.exists) return replace_by_rename(target, pieces, count);
  if (!S_ISREG(target.status.st_mode)) return special == SpecialFiles::taken && write_in_place(target, pieces, count);
  return caller_may_write(target) && replace_by_rename(target, pieces, count);
}

bool stage_file_contents(const char* name, const std::uint8_t* bytes, std::size_t size, StagedOutput& staged,
                         SpecialFiles special, const FileInFolder* place) {
  staged = {};
  const FilePiece whole{bytes, size};
  Target target;
  if (!find_target(name, place, target)) return false;
  if (target.exists && !S_ISREG(target.status.st_mode))
    return special == SpecialFiles::taken && write_in_place(target, &whole, 1);
  if (target.exists && !caller_may_write(target)) return false;
  Temporary temporary;
  if (!write_temporary(target, &whole, 1, true, temporary)) return false;
  staged.folder = target.folder;
  staged.temporary = temporary.name;
  staged.target = target.path;
  staged.target_name = target.name;
  staged.slot = temporary.slot;
  return true;
}

void commit_staged_outputs(std::vector<StagedOutput>& staged) {
  const std::vector<bool> durable = outputs_flushed() ? flush_staged(staged) : std::vector<bool>(staged.size(), true);
  std::vector<FolderRef> folders;  // each folder once, through however many handles its outputs came
  for (std::size_t i = 0; i < staged.size(); ++i) {
    StagedOutput& output = staged[i];
    if (output.temporary.empty()) continue;
    const int folder = output.folder->handle();
    output.committed =
        durable[i] && ::renameat(folder, output.temporary.c_str(), folder, output.target_name.c_str()) == 0;
    if (!output.committed) ::unlinkat(folder, output.temporary.c_str(), 0);
    release_temporary_file(output.slot);
    if (output.committed) folders.push_back(output.folder);
  }
  const auto before = [](const FolderRef& a, const FolderRef& b) { return a->identity() < b->identity(); };
  const auto same = [&](const FolderRef& a, const FolderRef& b) { return !before(a, b) && !before(b, a); };
  std::sort(folders.begin(), folders.end(), before);
  folders.erase(std::unique(folders.begin(), folders.end(), same), folders.end());
  for (const FolderRef& folder : folders) {
    if (flush_folder(*folder)) continue;
    for (StagedOutput& output : staged) output.committed = output.committed && !same(output.folder, folder);
  }
}

void drop_staged_outputs(std::vector<StagedOutput>& staged) {
  for (StagedOutput& output : staged) {
    if (output.temporary.empty()) continue;
    ::unlinkat(output.folder->handle(), output.temporary.c_str(), 0);
    release_temporary_file(output.slot);
  }
  staged.clear();
}

bool write_new_file_contents(const char* name, const std::uint8_t* bytes, std::size_t size, SpecialFiles special,
                             const FileInFolder* place) {
  if (place == nullptr && !output_folder_links_allowed(name)) return false;
  const FolderRef folder = place != nullptr ? place->folder : open_folder(folder_of(name));
  if (folder == nullptr) return false;
  const int fd = ::openat(folder->handle(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return replace_file_contents(name, bytes, size, special, place);
  const std::string name_there = place != nullptr ? place->name : name_of(name);
  bool linked = write_all(fd, bytes, size) && flush_file(fd) && link_unnamed_file(fd, *folder, name_there.c_str());
  const int link_error = errno;
  linked = ::close(fd) == 0 && linked;
  if (!linked && link_error == EEXIST) return replace_file_contents(name, bytes, size, special, place);
  return linked && flush_folder(*folder);
}
