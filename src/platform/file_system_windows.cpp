// Windows: files are told apart by their volume's serial number and their file index, folders
// listed and made through the wide API, and names compared as the file system compares them.
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>

#include "platform/file_system.hpp"
#include "platform/utf8_files.hpp"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace {

// The errno value whose text (std::strerror) says what the Windows error does.
int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return EACCES;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    default: return EIO;
  }
}

FileKind kind_of(DWORD attributes, bool follow_links) {
  if (!follow_links && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return FileKind::link;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::folder : FileKind::regular;
}

}  // namespace

FileStatus file_status(const std::string& path, bool follow_links) {
  FileStatus status;
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  const HANDLE file =
      ::CreateFileW(utf16_from_utf8(path.c_str()).c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, flags, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    status.error = errno_of(::GetLastError());
    return status;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (::GetFileType(file) != FILE_TYPE_DISK) {
    status.kind = FileKind::other;  // a device such as NUL or CON
  } else if (::GetFileInformationByHandle(file, &information) != 0) {
    status.kind = kind_of(information.dwFileAttributes, follow_links);
    status.identity = {information.dwVolumeSerialNumber,
                       (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
    status.size = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    // 100 ns steps since 1601, 11644473600 seconds before 1970.
    const std::uint64_t steps = (static_cast<std::uint64_t>(information.ftLastWriteTime.dwHighDateTime) << 32) |
                                information.ftLastWriteTime.dwLowDateTime;
    status.modified = static_cast<std::int64_t>(steps / 10000000) - 11644473600;
  } else {
    status.error = errno_of(::GetLastError());
  }
  ::CloseHandle(file);
  return status;
}

// A reparse point (a link or junction) is not a folder to walk, whatever it leads to.
bool folder_entries(const std::string& folder, FolderListing& entries, FileIdentity* listed) {
  if (listed != nullptr) *listed = file_status(folder).identity;
  std::wstring pattern = utf16_from_utf8(folder.c_str());
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/' && pattern.back() != L':') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW entry{};
  const HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_FILE_NOT_FOUND;  // an empty drive root
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    const bool is_folder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                           (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    try {
      entries.add(utf8_from_utf16(name.c_str()), is_folder ? ListedKind::folder : ListedKind::not_folder);
    } catch (...) {
      ::FindClose(search);
      throw;
    }
  } while (::FindNextFileW(search, &entry) != 0);
  ::FindClose(search);
  return true;
}

// A drive ("C:") or a share's root cannot be made, but is there: what exists as a folder counts.
bool walk_may_follow_link(const std::string&) { return true; }

bool make_folder(const std::string& path) {
  const std::wstring wide = utf16_from_utf8(path.c_str());
  if (::CreateDirectoryW(wide.c_str(), nullptr) != 0) return true;
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool path_links_allowed(const std::string&) { return true; }

bool is_path_separator(char c) { return c == '/' || c == '\\'; }

// Upper case by the invariant locale's simple one-to-one mapping, as NTFS folds names.
std::string name_clash_key(const std::string& path) {
  std::wstring wide = utf16_from_utf8(path.c_str());
  for (wchar_t& c : wide) c = c == L'\\' ? L'/' : c;
  if (wide.empty()) return std::string();
  std::wstring upper(wide.size(), L'\0');
  const int length =
      ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.c_str(), static_cast<int>(wide.size()), upper.data(),
                      static_cast<int>(upper.size()), nullptr, nullptr, 0);
  if (length <= 0) return utf8_from_utf16(wide.c_str());
  upper.resize(static_cast<std::size_t>(length));
  return utf8_from_utf16(upper.c_str());
}

namespace {

// The size of an open file, when it is a regular one; false for a device or a pipe.
bool regular_file_size(std::FILE* file, std::uint64_t& size) {
  const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
  LARGE_INTEGER bytes{};
  if (handle == INVALID_HANDLE_VALUE || ::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileSizeEx(handle, &bytes)) {
    return false;
  }
  size = static_cast<std::uint64_t>(bytes.QuadPart);
  return true;
}

}  // namespace

OpenFolder::~OpenFolder() = default;

// Only the path is held: a folder swapped for a junction is followed (docs/safety.md).
FolderRef open_folder(const std::string& path) {
  return std::make_shared<const OpenFolder>(path, -1, true, FileIdentity{});
}

FolderRef open_walked_folder(const OpenFolder* parent, const std::string& name, const FileIdentity& listed,
                             bool& changed) {
  const std::string path = parent == nullptr ? name : parent->path() + "\\" + name;
  const FileStatus status = file_status(path, false);
  changed =
      status.kind != FileKind::folder || status.identity.device != listed.device || status.identity.file != listed.file;
  return changed ? nullptr : open_folder(path);
}

// Named pipes open without waiting here; what the file is, its size tells (a disk file's alone has one).
bool read_file_start(const std::string& name, std::uint8_t* bytes, std::size_t room, std::uint64_t, FileStart& start,
                     SpecialFiles special, const FileInFolder* place) {
  start = {};
  const std::string path = place == nullptr ? name : place->folder->path() + "\\" + place->name;
  std::FILE* stream = open_file(path.c_str(), "rb");
  if (stream == nullptr) {
    start.error = errno;
    return false;
  }
  std::setvbuf(stream, nullptr, _IONBF, 0);  // the one read goes straight into the buffer
  std::uint64_t size = 0;
  start.size_known = regular_file_size(stream, size);
  if (special == SpecialFiles::refused && !start.size_known) {
    start.refused = true;
    std::fclose(stream);
    return false;
  }
  // fread reads on to the end of the file or a read error, which reads as end of file.
  start.held = std::fread(bytes, 1, room, stream);
  if (std::ferror(stream) != 0) start.error = errno;
  std::fclose(stream);
  start.size = start.size_known && size > start.held ? size : start.held;
  return true;
}

std::size_t open_files_allowed() { return SIZE_MAX; }

bool standard_error_takes_control_sequences() {
  const HANDLE console = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (::GetConsoleMode(console, &mode) == 0) return false;
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         ::SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}
