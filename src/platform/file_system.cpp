#include "platform/file_system.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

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
  const int result = follow_links ? ::stat(path.c_str(), &found) : ::lstat(path.c_str(), &found);
  if (result != 0) {
    status.error = errno;
    return status;
  }
  status.kind = kind_of(found.st_mode);
  status.identity = {static_cast<std::uint64_t>(found.st_dev), static_cast<std::uint64_t>(found.st_ino)};
  return status;
}

bool folder_names(const std::string& folder, std::vector<std::string>& names) {
  DIR* stream = ::opendir(folder.c_str());
  if (stream == nullptr) return false;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(stream);
  return true;
}

bool make_folder(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST; }

bool is_path_separator(char c) { return c == '/'; }

std::string name_clash_key(const std::string& path) {
  std::string key = path;
  for (char& c : key) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  return key;
}

bool regular_file_size(std::FILE* file, std::uint64_t& size) {
  struct stat status {};
  if (::fstat(::fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  size = static_cast<std::uint64_t>(status.st_size);
  return true;
}

bool standard_error_takes_control_sequences() { return ::isatty(STDERR_FILENO) == 1; }
