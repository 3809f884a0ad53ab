// Files and folders as artkit convert finds, tells apart and makes them, on POSIX and Windows.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Names that stand for the same file have the same identity: a device (or volume) and a file
// number on it, whatever links or spellings lead there.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  bool operator<(const FileIdentity& other) const {
    return device != other.device ? device < other.device : file < other.file;
  }
};

// `link` only when the status was asked for without following links.
enum class FileKind { missing, regular, folder, link, other };

struct FileStatus {
  FileKind kind = FileKind::missing;
  FileIdentity identity;
  std::uint64_t size = 0;     // in bytes, for a regular file
  std::int64_t modified = 0;  // when its contents last changed, in seconds since 1970
  int error = 0;              // an errno value when the kind is missing, for std::strerror
};

// The status of the file that a UTF-8 name stands for; a symbolic link (or, on Windows, any
// reparse point) is followed unless `follow_links` is false.
FileStatus file_status(const std::string& path, bool follow_links = true);

// What a folder's listing told of a name without a status: whether it is a folder (not a link to
// one), a symbolic link, something else, or nothing (some file systems do not say).
enum class ListedKind : std::uint8_t { folder, link, not_folder, unknown };

// The names in a folder, held once in one block of bytes, with eight bytes more for each: a
// folder of many files costs little more than its names while it is walked.
class FolderListing {
 public:
  void add(std::string_view name, ListedKind kind) {
    if (names_.size() + name.size() > UINT32_MAX || name.size() > UINT16_MAX) throw std::bad_alloc();
    entries_.push_back({static_cast<std::uint32_t>(names_.size()), static_cast<std::uint16_t>(name.size()), kind});
    names_.append(name);
  }
  std::size_t size() const { return entries_.size(); }
  std::string_view name(std::size_t index) const {
    return std::string_view(names_).substr(entries_[index].begin, entries_[index].length);
  }
  ListedKind kind(std::size_t index) const { return entries_[index].kind; }
  void sort_by_name() {
    std::sort(entries_.begin(), entries_.end(), [this](const Entry& a, const Entry& b) { return view(a) < view(b); });
  }
  // Once sorted: whether `name` is one of the names.
  bool has(std::string_view name) const {
    const auto found =
        std::lower_bound(entries_.begin(), entries_.end(), name,
                         [this](const Entry& entry, std::string_view wanted) { return view(entry) < wanted; });
    return found != entries_.end() && view(*found) == name;
  }

 private:
  struct Entry {
    std::uint32_t begin;
    std::uint16_t length;
    ListedKind kind;
  };
  std::string_view view(const Entry& entry) const { return std::string_view(names_).substr(entry.begin, entry.length); }
  std::string names_;
  std::vector<Entry> entries_;
};

// The entries of a folder, "." and ".." left out, in no particular order; false when it cannot be
// read. `listed`, when given, gets the identity of the folder that was listed.
bool folder_entries(const std::string& folder, FolderListing& entries, FileIdentity* listed = nullptr);

// A folder held open, so that files in it are read and replaced there even when its path comes to
// lead elsewhere (another user swaps it for a link). Windows: only its path is held, and followed.
class OpenFolder {
 public:
  OpenFolder(std::string path, int handle, bool readable, const FileIdentity& identity)
      : path_(std::move(path)), handle_(handle), readable_(readable), identity_(identity) {}
  ~OpenFolder();
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  const std::string& path() const { return path_; }  // as it was opened, for messages and Windows
  int handle() const { return handle_; }
  bool readable() const { return readable_; }  // else a handle for *at calls alone, which cannot be flushed
  const FileIdentity& identity() const { return identity_; }

 private:
  std::string path_;
  int handle_;
  bool readable_;
  FileIdentity identity_;
};
// Shared by the outputs staged in the folder until they are named.
using FolderRef = std::shared_ptr<const OpenFolder>;

// Opens the folder `path` (links followed), or null with errno set.
FolderRef open_folder(const std::string& path);

// Opens a folder that a walk listed again: `name` inside `parent` without following a link, or,
// with no parent, the path the walk started from. Null when it cannot be opened; `changed` then
// tells a folder that is no longer the one listed (another identity, a link or no folder now).
FolderRef open_walked_folder(const OpenFolder* parent, const std::string& name, const FileIdentity& listed,
                             bool& changed);

// A walked file: its folder held open, its name there, and whether the walk took it as a link
// (walk_may_follow_link), which is then followed; no other link is.
struct FileInFolder {
  FolderRef folder;
  std::string name;
  bool follow_link;
};

// Whether a walk may take the file that the symbolic link `path` leads to: the link is the
// caller's own, or its owner owns that file too, so that a link planted in a tree reaches nothing
// its owner could not write. A link whose end is gone may be taken (and is then passed over).
// Windows: always (its reparse points are not defended against).
bool walk_may_follow_link(const std::string& path);

// Makes one folder with the widest rights a plain create gives; true when it exists afterwards as
// a folder (or a link to one), false when something else has the name.
bool make_folder(const std::string& path);

// True when every symbolic link that `path` leads through, in its folders and at its end, is one
// that the kernel's protected-symlinks rule would follow, whatever the system's setting (in a
// folder both sticky and writable by everyone, as /tmp is, only the caller's links and the folder
// owner's), and there are at most as many as the kernel follows in one path. The check ends at the
// first part that does not exist (or cannot be looked at): what the caller makes there is no link,
// and what it cannot see it cannot open either. Windows has no such rule: true there.
bool path_links_allowed(const std::string& path);

// True for the characters that end a folder's name in a path: '/', and on Windows also '\'.
bool is_path_separator(char c);

// Two output paths that give the same key would be one file where names ignore case, as on
// Windows and macOS: ASCII letters folded, and on Windows every letter the file system folds,
// with both separators alike.
std::string name_clash_key(const std::string& path);

// The text with its ASCII letters in lower case and every other byte (UTF-8 sequences among them)
// as it is.
inline std::string ascii_lower_case(std::string text) {
  for (char& c : text) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return text;
}

// What a read or a write does with a file that is not a regular file (a device, a FIFO, a
// socket): takes it as it is (and may wait on it, as on a FIFO without a writer), or refuses it
// without waiting, as the many-file commands do.
enum class SpecialFiles { taken, refused };

// The start of a file as pixconv's reader takes it, read into `bytes`.
struct FileStart {
  std::size_t held = 0;     // bytes read: up to the room given, to the end of the file or a read error
  std::uint64_t size = 0;   // the whole file's size, where size_known
  bool size_known = false;  // a regular file (not a device or a pipe)
  int error = 0;            // an errno value: why the file could not be opened, or why a read failed
  bool refused = false;     // not a regular file, and those were refused: opened without waiting, not read
};

// Opens the named file and reads up to `room` bytes of it, on to its end or a read error (which
// pixconv's reader takes as the end, and start.error tells); false when it cannot be opened.
// `expected_size` is the size of a regular file as a status gave it a moment ago (0 when
// unknown): a file of that size is read in one call, its end known by the short read, and its
// size needs no status of its own. Where `special` refuses other files, the file is opened without
// waiting and what it is is asked of the open file, not of its name, which may lead elsewhere by then.
// With `place`, the file is opened there, by its folder's handle, and `name` is only its name in messages.
bool read_file_start(const std::string& name, std::uint8_t* bytes, std::size_t room, std::uint64_t expected_size,
                     FileStart& start, SpecialFiles special = SpecialFiles::taken, const FileInFolder* place = nullptr);

// How many files the process may hold open at once (the soft limit); Windows: as many as it likes.
std::size_t open_files_allowed();

// True when standard error is a terminal that takes control sequences (a Windows console has
// them switched on here where it can), so that a progress bar can redraw its line.
bool standard_error_takes_control_sequences();
