// Windows: the output is replaced by MoveFileExW from a temporary file beside it. Devices such as
// NUL and CON are known by what they are (GetFileType), not by their names, and written in place.
#include <windows.h>

#include <new>
#include <string>

#include "platform/interruption.hpp"
#include "platform/output_file.hpp"
#include "platform/utf8_files.hpp"

namespace {

// Attributes that the replaced file carries over to the new one; a read-only one is refused.
constexpr DWORD KEPT_ATTRIBUTES = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  bool close() {
    const bool closed = !valid() || ::CloseHandle(handle_) != 0;
    handle_ = INVALID_HANDLE_VALUE;
    return closed;
  }

 private:
  HANDLE handle_;
};

bool write_all(HANDLE file, const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (::WriteFile(file, bytes, chunk, &written, nullptr) == 0 || written == 0) return false;
    bytes += written;
    size -= written;
  }
  return true;
}

bool write_and_close(Handle& file, const std::uint8_t* bytes, std::size_t size) {
  const bool written = write_all(file.get(), bytes, size);
  return file.close() && written;
}

// The folder part of `target`, ending in its separator, or empty for a name without one.
std::wstring folder_of(const std::wstring& target) {
  const std::size_t separator = target.find_last_of(L"\\/:");
  return separator == std::wstring::npos ? std::wstring() : target.substr(0, separator + 1);
}

// A new file in the target's folder, opened by nobody else while it is written and registered for
// removal on an interruption. Its name is short, so that it fits wherever the target's name fits.
struct Temporary {
  std::wstring path;
  int slot = NO_TEMPORARY_FILE_SLOT;
};

HANDLE create_temporary(const std::wstring& target, Temporary& temporary) {
  const std::wstring folder = folder_of(target);
  const unsigned long process = ::GetCurrentProcessId();
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    temporary.path = folder + L".pixconv-" + std::to_wstring(process) + L"-" + std::to_wstring(attempt) + L".tmp";
    const std::string registered = utf8_from_utf16(temporary.path.c_str());
    const InterruptionHold hold;  // so that the file never exists unregistered
    const HANDLE file =
        ::CreateFileW(temporary.path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      if (::GetLastError() == ERROR_FILE_EXISTS) continue;
      return file;
    }
    temporary.slot = register_temporary_file(registered.c_str());
    if (temporary.slot != NO_TEMPORARY_FILE_SLOT) return file;
    ::CloseHandle(file);
    ::DeleteFileW(temporary.path.c_str());
    return INVALID_HANDLE_VALUE;
  }
  return INVALID_HANDLE_VALUE;
}

bool replace_by_move(const std::wstring& target, DWORD kept_attributes, const std::uint8_t* bytes, std::size_t size) {
  Temporary temporary;
  Handle file(create_temporary(target, temporary));
  if (!file.valid()) return false;
  bool replaced = false;
  if (write_and_close(file, bytes, size)) {
    if (kept_attributes != 0) ::SetFileAttributesW(temporary.path.c_str(), kept_attributes);
    replaced =
        ::MoveFileExW(temporary.path.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  }
  if (!replaced) ::DeleteFileW(temporary.path.c_str());
  release_temporary_file(temporary.slot);
  return replaced;
}

// The file a symbolic link or junction at `name` ends at, which is the one replaced, so that
// the link stays; `name` itself for any other file.
std::wstring final_path(const std::wstring& name, HANDLE opened) {
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return name;
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFinalPathNameByHandleW(opened, path.data(), static_cast<DWORD>(path.size()), 0);
    if (length == 0) return name;
    if (length < path.size()) return path.substr(0, length);
    path.resize(length + 1);
  }
}

bool replace_wide(const std::wstring& wide_name, const std::uint8_t* bytes, std::size_t size) {
  if (wide_name.empty()) return false;
  // Opened for writing as a plain open would: a read-only file, a folder, and a file another
  // program holds without sharing it refuse this as they would refuse that.
  Handle existing(::CreateFileW(wide_name.c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!existing.valid()) {
    const DWORD error = ::GetLastError();
    const bool absent = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return absent && replace_by_move(wide_name, 0, bytes, size);
  }
  if (::GetFileType(existing.get()) != FILE_TYPE_DISK) return write_and_close(existing, bytes, size);
  const std::wstring target = final_path(wide_name, existing.get());
  existing.close();
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  // Read-only holds for every user on Windows; checked here too because wine run as root opens
  // such a file for writing all the same.
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) != 0) return false;
  return replace_by_move(target, attributes & KEPT_ATTRIBUTES, bytes, size);
}

}  // namespace

bool replace_file_contents(const char* name, const std::uint8_t* bytes, std::size_t size) {
  try {
    return replace_wide(utf16_from_utf8(name), bytes, size);
  } catch (const std::bad_alloc&) {  // the names need the heap; without it nothing is written
    return false;
  }
}
