// Helpers the tests share: .ART files built byte by byte, scratch folders and runs of the built
// programs. They link no program code: the format library's tests use them with the library alone.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

using Bytes = std::vector<std::uint8_t>;

Bytes operator+(Bytes left, const Bytes& right);

// One of the library's structs, zeroed, with its struct_size set.
template <class Struct>
Struct with_size() {
  Struct fields{};
  fields.struct_size = sizeof fields;
  return fields;
}
Bytes repeat(std::uint8_t value, std::size_t count);

// The 8 header bytes; width and height are stored as their low 16 bits.
Bytes art_header(int has_mask, int width, int height, int pixels_compressed, int mask_compressed);
// 768 palette bytes: entry i holds i, i ^ 0xFF and (i * 7) & 0xFF.
Bytes sample_palette();
// The same palette as the picture store holds it after a load (each byte >> 2).
Bytes sample_palette_loaded();

// A fresh folder under the system's temporary folder, removed with everything in it.
struct ScratchDir {
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string file(const std::string& name) const { return path + "/" + name; }
  std::vector<std::string> entries() const;  // names in the folder, sorted
  std::string path;
};

// A path given in UTF-8, as the programs take their arguments, and back: on Windows the file
// system's names are UTF-16, and a plain std::string would go through the ANSI code page.
std::filesystem::path file_system_path(const std::string& utf8_path);
std::string utf8_path(const std::filesystem::path& path);

// Names in a folder (UTF-8), sorted.
std::vector<std::string> folder_entries(const std::string& path);
void write_file(const std::string& path, const Bytes& bytes);
Bytes read_file(const std::string& path);
bool path_exists(const std::string& path);

struct RunOptions {
  std::string working_dir;              // empty: the test's own
  std::optional<long> file_size_limit;  // RLIMIT_FSIZE in bytes
  std::optional<mode_t> umask;
  std::optional<long> address_space_limit;  // RLIMIT_AS in bytes, as `ulimit -v` sets it
  bool as_unprivileged_user = false;        // run as "nobody" (uid 65534, no groups) when the tests run as root
  // POSIX: standard output and error are pipes that nothing reads, as a reader that went away
  // (| head) leaves them, so that the program's first write to either raises SIGPIPE.
  bool reader_gone = false;
  // A command to run the program through, such as /usr/bin/time with its options. The words of
  // the environment variable PIXCONV_TEST_WRAPPER, when it is set, come between it and the
  // program: the memcheck run puts every run of the program under Valgrind this way.
  std::vector<std::string> wrapper;
  // Windows: standard output and error as the program wrote them. By default they are read as
  // text, as a Windows program reads them: "\r\n" ends a line, as "\n" does elsewhere.
  bool binary_output = false;
};
// Empty when runs with as_unprivileged_user can reach `program` (which they run from a copy in
// the temporary folder) and `folder`, or run as the caller who is not root; else why not.
std::string why_nobody_cannot_run(const std::string& program, const std::string& folder);
// True when runs of the program go through PIXCONV_TEST_WRAPPER.
bool runs_through_test_wrapper();
struct ProgramRun {
  int status;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};
// Runs the program at `program` with the given arguments (argument 0 is added).
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const RunOptions& options = {});
// The same for the built pixconv and artkit.
ProgramRun run_pixconv_program(const std::vector<std::string>& args, const RunOptions& options = {});
ProgramRun run_artkit_program(const std::vector<std::string>& args, const RunOptions& options = {});

// The sample pictures that ship with the repository, as full paths.
std::vector<std::string> sample_pictures();

// Names the cases of a parameterised test after their `name` field.
struct CaseName {
  template <class Info>
  std::string operator()(const Info& case_info) const {
    return case_info.param.name;
  }
};
}  // namespace test_support
