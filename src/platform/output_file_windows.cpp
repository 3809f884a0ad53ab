// Windows: the output is replaced by MoveFileExW from a temporary file beside it. Devices such as
// NUL and CON are known by what they are (GetFileType), not by their names, and written in place.
#include <windows.h>

#include <algorithm>

#include "platform/interruption.hpp"
#include "platform/output_file.hpp"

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

bool write_pieces(HANDLE file, const FilePiece* pieces, std::size_t count) {
  bool written = true;
  for (std::size_t i = 0; i < count && written; ++i) written = write_all(file, pieces[i].bytes, pieces[i].size);
  return written;
}

// For devices, which are written as they are and never flushed.
bool write_and_close(Handle& file, const FilePiece* pieces, std::size_t count) {
  const bool written = write_pieces(file.get(), pieces, count);
  return file.close() && written;
}

// The file's bytes and metadata on the disk before its name is moved. A folder cannot be flushed
// here by any supported call: MOVEFILE_WRITE_THROUGH asks the move itself to reach the disk
// before it returns.
bool write_flush_and_close(Handle& file, const FilePiece* pieces, std::size_t count) {
  bool written = write_pieces(file.get(), pieces, count);
  written = written && (!outputs_flushed() || ::FlushFileBuffers(file.get()) != 0);
  return file.close() && written;
}

// UTF-16 units in the longest path Windows takes, with its terminating zero. Paths live in
// buffers of this size on the stack, so that replacing a file needs no heap.
constexpr std::size_t MAX_WIDE_PATH = 32768;
using WidePath = wchar_t[MAX_WIDE_PATH];

// The length of the folder part of `path`, up to and with its last separator; 0 for a bare name.
std::size_t folder_length(const wchar_t* path) {
  std::size_t length = 0;
  for (std::size_t i = 0; path[i] != L'\0'; ++i) {
    if (path[i] == L'\\' || path[i] == L'/' || path[i] == L':') length = i + 1;
  }
  return length;
}

// Writes `value` in decimal at `out`; returns the end.
wchar_t* put_number(wchar_t* out, unsigned long value) {
  wchar_t digits[24];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<wchar_t>(L'0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) *out++ = digits[--count];
  return out;
}

wchar_t* put_text(wchar_t* out, const wchar_t* text) {
  while (*text != L'\0') *out++ = *text++;
  return out;
}

// `path` becomes the target's folder and ".pixconv-PROCESS-ATTEMPT.tmp"; false when that is too long.
bool temporary_name(const wchar_t* target, unsigned long process, unsigned attempt, WidePath& path) {
  constexpr std::size_t LONGEST_NAME = 64;  // ".pixconv-", two numbers, ".tmp" and the zero
  const std::size_t folder = folder_length(target);
  if (folder > MAX_WIDE_PATH - LONGEST_NAME) return false;
  std::copy(target, target + folder, path);
  wchar_t* end = put_number(put_text(path + folder, L".pixconv-"), process);
  end = put_text(put_number(put_text(end, L"-"), attempt), L".tmp");
  *end = L'\0';
  return true;
}

// A new file in the target's folder, opened by nobody else while it is written and registered for
// removal on an interruption. Its name is short, so that it fits wherever the target's name fits.
HANDLE create_temporary(const wchar_t* target, WidePath& path, int& slot) {
  const unsigned long process = ::GetCurrentProcessId();
  char registered[MAX_TEMPORARY_FILE_PATH];
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    if (!temporary_name(target, process, attempt, path) ||
        ::WideCharToMultiByte(CP_UTF8, 0, path, -1, registered, sizeof registered, nullptr, nullptr) <= 0) {
      return INVALID_HANDLE_VALUE;
    }
    const InterruptionHold hold;  // so that the file never exists unregistered
    const HANDLE file = ::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      if (::GetLastError() == ERROR_FILE_EXISTS) continue;
      return file;
    }
    slot = register_temporary_file(NO_FOLDER_HANDLE, registered);
    if (slot != NO_TEMPORARY_FILE_SLOT) return file;
    ::CloseHandle(file);
    ::DeleteFileW(path);
    return INVALID_HANDLE_VALUE;
  }
  return INVALID_HANDLE_VALUE;
}

bool replace_by_move(const wchar_t* target, DWORD kept_attributes, const FilePiece* pieces, std::size_t count) {
  WidePath temporary;
  int slot = NO_TEMPORARY_FILE_SLOT;
  Handle file(create_temporary(target, temporary, slot));
  if (!file.valid()) return false;
  bool replaced = false;
  if (write_flush_and_close(file, pieces, count)) {
    if (kept_attributes != 0) ::SetFileAttributesW(temporary, kept_attributes);
    replaced = ::MoveFileExW(temporary, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  }
  if (!replaced) ::DeleteFileW(temporary);
  release_temporary_file(slot);
  return replaced;
}

// The file a symbolic link or junction at `name` ends at, which is the one replaced, so that
// the link stays (written into `path`); `name` itself for any other file.
const wchar_t* final_path(const wchar_t* name, HANDLE opened, WidePath& path) {
  const DWORD attributes = ::GetFileAttributesW(name);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return name;
  const DWORD length = ::GetFinalPathNameByHandleW(opened, path, MAX_WIDE_PATH, 0);
  return length == 0 || length >= MAX_WIDE_PATH ? name : path;
}

bool replace_wide(const wchar_t* wide_name, const FilePiece* pieces, std::size_t count, SpecialFiles special) {
  if (wide_name[0] == L'\0') return false;
  // Opened for writing as a plain open would: a read-only file, a folder, and a file another
  // program holds without sharing it refuse this as they would refuse that.
  Handle existing(::CreateFileW(wide_name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!existing.valid()) {
    const DWORD error = ::GetLastError();
    const bool absent = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return absent && replace_by_move(wide_name, 0, pieces, count);
  }
  if (::GetFileType(existing.get()) != FILE_TYPE_DISK)
    return special == SpecialFiles::taken && write_and_close(existing, pieces, count);
  WidePath linked;
  const wchar_t* const target = final_path(wide_name, existing.get(), linked);
  existing.close();
  const DWORD attributes = ::GetFileAttributesW(target);
  // Read-only holds for every user on Windows; checked here too because wine run as root opens
  // such a file for writing all the same.
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) != 0) return false;
  return replace_by_move(target, attributes & KEPT_ATTRIBUTES, pieces, count);
}

}  // namespace

// A walked file is replaced by its path: folders are not held open here.
bool replace_file_contents(const char* name, const FilePiece* pieces, std::size_t count, SpecialFiles special,
                           const FileInFolder*) {
  WidePath wide_name;
  if (::MultiByteToWideChar(CP_UTF8, 0, name, -1, wide_name, MAX_WIDE_PATH) <= 0) return false;
  return replace_wide(wide_name, pieces, count, special);
}

// Each output is written and moved at once, flushed: nothing is staged.
bool stage_file_contents(const char* name, const std::uint8_t* bytes, std::size_t size, StagedOutput& staged,
                         SpecialFiles special, const FileInFolder*) {
  staged = {};
  return replace_file_contents(name, bytes, size, special);
}

void commit_staged_outputs(std::vector<StagedOutput>&) {}

void drop_staged_outputs(std::vector<StagedOutput>& staged) { staged.clear(); }

// Links are not defended against here (docs/safety.md).
bool output_folder_links_allowed(const std::string&) { return true; }

// No supported call flushes a folder here; MOVEFILE_WRITE_THROUGH stands for it.
bool flush_folder_names(const std::string&) { return true; }

// No unnamed files here: the replacement's temporary file does it.
bool write_new_file_contents(const char* name, const std::uint8_t* bytes, std::size_t size, SpecialFiles special,
                             const FileInFolder*) {
  return replace_file_contents(name, bytes, size, special);
}
