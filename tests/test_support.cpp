/*
 * Shared helpers for the tests: byte vectors, ART headers and palettes built by hand, a scratch
 * folder removed with its contents, and file reads and writes whose std::string paths are taken as
 * UTF-8. Outside Windows, it also runs a program as a child and captures its output and error.
 * run_program makes two pipes and forks; in the child, exec_child applies the RunOptions (folder,
 * umask, signals, limits, dropping root to uid 65534) before exec, while the parent drains both
 * pipes with read_both and turns the wait status into a number. When root runs a program as
 * nobody, it runs a copy that CopiesForNobody keeps in an open temporary folder.
 */
#include "test_support.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>

namespace test_support {

Bytes operator+(Bytes left, const Bytes& right) {
  left.insert(left.end(), right.begin(), right.end());
  return left;
}

Bytes repeat(std::uint8_t value, std::size_t count) { return Bytes(count, value); }

// Eight header bytes: 0x7B, the mask flag, width and height as two bytes each with the low byte
// first, then the two compression flags. Each value is cut to its low byte, so width 300 gives
// 0x2C 0x01.
Bytes art_header(int has_mask, int width, int height, int pixels_compressed, int mask_compressed) {
  auto byte = [](int value) { return static_cast<std::uint8_t>(value & 0xFF); };
  return {0x7B,
          byte(has_mask),
          byte(width),
          byte(width >> 8),
          byte(height),
          byte(height >> 8),
          byte(pixels_compressed),
          byte(mask_compressed)};
}

// 768 bytes, three per entry: i, i ^ 0xFF and i * 7 mod 256, so entry 40 is 40, 215, 24. No two
// entries are equal, since their first bytes differ.
Bytes sample_palette() {
  Bytes palette;
  for (int i = 0; i < 256; ++i) {
    palette.push_back(static_cast<std::uint8_t>(i));
    palette.push_back(static_cast<std::uint8_t>(i ^ 0xFF));
    palette.push_back(static_cast<std::uint8_t>((i * 7) & 0xFF));
  }
  return palette;
}

// The same palette with each byte shifted right by two, so 0xFF becomes 0x3F; tests compare a
// loaded palette against it.
Bytes sample_palette_loaded() {
  Bytes palette = sample_palette();
  for (auto& byte : palette) byte = static_cast<std::uint8_t>(byte >> 2);
  return palette;
}

#ifndef _WIN32  // the Windows twins of these are in test_support_windows.cpp
ScratchDir::ScratchDir() {
  // mkdtemp replaces the six X's in place, so the string's own buffer is passed to it.
  std::string pattern = (std::filesystem::temp_directory_path() / "pixconv-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  ::chmod(pattern.c_str(), 0755);  // reachable by an unprivileged child too
  path = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Give back write permission that a test may have taken away, so everything can be removed.
  ::chmod(path.c_str(), 0755);
  // The error_code form of remove_all reports failure there instead of throwing, so the destructor
  // cannot throw.
  std::filesystem::remove_all(path, ignored);
}

#endif

std::vector<std::string> ScratchDir::entries() const { return folder_entries(path); }

// The bytes are taken as UTF-8 through u8string, so a non-ASCII name means the same file whatever
// the locale or code page.
std::filesystem::path file_system_path(const std::string& utf8_path) {
  return std::filesystem::path(std::u8string(utf8_path.begin(), utf8_path.end()));
}

std::string utf8_path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The names are sorted because directory order is unspecified, which lets tests compare lists.
std::vector<std::string> folder_entries(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(file_system_path(path))) {
    names.push_back(utf8_path(entry.path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(file_system_path(path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // The stream's state is checked after the write, so both a failed open and a failed write throw.
  if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes read_file(const std::string& path) {
  std::ifstream in(file_system_path(path), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

#ifndef _WIN32
// lstat does not follow a symbolic link, so a link counts as existing even when its target is
// gone.
bool path_exists(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}
#endif

#ifndef _WIN32
namespace {

// Splits PIXCONV_TEST_WRAPPER at whitespace, with no quoting, into words put before the program;
// unset or blank gives none.
std::vector<std::string> environment_wrapper() {
  std::vector<std::string> words;
  std::istringstream text(std::getenv("PIXCONV_TEST_WRAPPER") ? std::getenv("PIXCONV_TEST_WRAPPER") : "");
  for (std::string word; text >> word;) words.push_back(word);
  return words;
}

// Reads both pipes to their ends as the child writes them, so that a child that fills one while
// the test waits on the other does not stop; closes both.
void read_both(int out_fd, std::string& out, int err_fd, std::string& err) {
  pollfd pipes[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* texts[2] = {&out, &err};
  char buffer[4096];
  while (pipes[0].fd >= 0 || pipes[1].fd >= 0) {
    // There is no timeout: poll waits until a pipe has data or closes, and a signal only restarts
    // the wait.
    if (::poll(pipes, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    for (int which = 0; which < 2; ++which) {
      if (pipes[which].fd < 0 || pipes[which].revents == 0) continue;
      // poll reports a hung-up pipe as ready, and read then gives 0. That, or any error other than
      // EINTR, ends the pipe; EINTR just tries again on the next pass.
      const ssize_t got = ::read(pipes[which].fd, buffer, sizeof buffer);
      if (got > 0) {
        texts[which]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(pipes[which].fd);
        pipes[which].fd = -1;  // poll skips it from now on
      }
    }
  }
}

// Used as both the user id and the group id taken by drop_to_nobody.
constexpr uid_t NOBODY = 65534;

// Root's supplementary groups go first: they would let the child read what nobody may not.
bool drop_to_nobody() { return ::setgroups(0, nullptr) == 0 && ::setgid(NOBODY) == 0 && ::setuid(NOBODY) == 0; }

// Copies of the programs that nobody may run, each in a folder of its own under the temporary
// folder: the checkout may sit in a folder only root can enter. Removed when the tests end.
class CopiesForNobody {
 public:
  CopiesForNobody() = default;
  CopiesForNobody(const CopiesForNobody&) = delete;
  CopiesForNobody& operator=(const CopiesForNobody&) = delete;
  // Removes each copy's whole folder, not just the file.
  ~CopiesForNobody() {
    std::error_code ignored;
    for (const auto& [program, copy] : copies_)
      std::filesystem::remove_all(std::filesystem::path(copy).parent_path(), ignored);
  }
  // Copies each program once and returns the same path afterwards; each copy sits in its own fresh
  // mkdtemp folder, and both folder and copy get mode 0755.
  const std::string& copy_of(const std::string& program) {
    auto found = copies_.find(program);
    if (found != copies_.end()) return found->second;
    std::string folder = (std::filesystem::temp_directory_path() / "pixconv-program-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    ::chmod(folder.c_str(), 0755);
    const std::string copy = folder + "/" + std::filesystem::path(program).filename().string();
    std::filesystem::copy_file(program, copy);
    ::chmod(copy.c_str(), 0755);
    return copies_.emplace(program, copy).first->second;
  }

 private:
  std::map<std::string, std::string> copies_;
};

// Runs the original unless a drop to nobody will really happen (asked for, and running as root)
// and the program is named by a path; a bare name is left for execvp to find through PATH. The
// copies object is static, so copies live until the tests exit.
std::string program_to_run(const std::string& program, const RunOptions& options) {
  static CopiesForNobody copies;
  if (!options.as_unprivileged_user || ::geteuid() != 0 || program.find('/') == std::string::npos) return program;
  return copies.copy_of(program);
}

[[noreturn]] void exec_child(const std::string& program_path, const std::vector<std::string>& args,
                             const RunOptions& options, int out_fd, int err_fd) {
  ::dup2(out_fd, 1);
  ::dup2(err_fd, 2);
  // 126 marks a child that could not be set up, and 127 below marks a failed exec, as shells use
  // them.
  if (!options.working_dir.empty() && ::chdir(options.working_dir.c_str()) != 0) ::_exit(126);
  if (options.umask) ::umask(*options.umask);
  // As from an interactive shell, whatever the test runner ignores; but Valgrind, when runs go
  // through it, writes small files of its own before the program starts.
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) ::signal(signal_number, SIG_DFL);
  if (runs_through_test_wrapper()) ::signal(SIGXFSZ, SIG_IGN);
  if (options.file_size_limit) {
    // Soft and hard limits are equal, so the program cannot raise them again.
    const rlimit limit{static_cast<rlim_t>(*options.file_size_limit), static_cast<rlim_t>(*options.file_size_limit)};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (options.address_space_limit) {
    const rlimit limit{static_cast<rlim_t>(*options.address_space_limit),
                       static_cast<rlim_t>(*options.address_space_limit)};
    ::setrlimit(RLIMIT_AS, &limit);
  }
  // The drop comes after the folder, umask and limits are set; a failed drop exits with 126 rather
  // than running as root.
  if (options.as_unprivileged_user && ::geteuid() == 0 && !drop_to_nobody()) ::_exit(126);
  // The options' wrapper comes first, then the environment's, then the program and its arguments,
  // so the first word is what execvp runs.
  std::vector<std::string> command = options.wrapper;
  for (const std::string& word : environment_wrapper()) command.push_back(word);
  command.push_back(program_path);
  command.insert(command.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(command.size() + 1);
  // argv points into the strings held by command, which stays alive until exec.
  for (auto& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
  ::_exit(127);
}

}  // namespace

// Returns an empty string when not root, since no drop happens, or when nobody can run the
// program. A forked child drops privileges and checks execute permission on the copy and the
// folder. Exit 1 means the drop failed, and any other failure, including a killed child, gives the
// reach message.
std::string why_nobody_cannot_run(const std::string& program, const std::string& folder) {
  if (::geteuid() != 0) return "";
  RunOptions as_nobody;
  as_nobody.as_unprivileged_user = true;
  const std::string copy = program_to_run(program, as_nobody);
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    if (!drop_to_nobody()) ::_exit(1);
    ::_exit(::access(copy.c_str(), X_OK) == 0 && ::access(folder.c_str(), X_OK) == 0 ? 0 : 2);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  if (WIFEXITED(status) && WEXITSTATUS(status) == 1) return "cannot become uid 65534 here";
  return "uid 65534 cannot reach " + copy + " or " + folder + " (a temporary folder that only root may enter?)";
}

bool runs_through_test_wrapper() { return !environment_wrapper().empty(); }

ProgramRun run_program(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  if (options.reader_gone) {  // before the fork, so that the child holds no reading end either
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
  }
  const std::string path = program_to_run(program, options);
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  // The child never returns from exec_child. The parent then closes its writing ends, because
  // read_both only sees end of file once no writer is left.
  if (child == 0) exec_child(path, args, options, out_pipe[1], err_pipe[1]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ProgramRun run{};
  // With reader_gone, nothing is read, and the child writes into pipes that have no reader.
  if (!options.reader_gone) read_both(out_pipe[0], run.out, err_pipe[0], run.err);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A killed child is reported as 128 plus the signal number, as shells do, so SIGPIPE (13) gives
  // 141.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}
#endif

ProgramRun run_pixconv_program(const std::vector<std::string>& args, const RunOptions& options) {
  return run_program(PIXCONV_PROGRAM, args, options);
}

ProgramRun run_artkit_program(const std::vector<std::string>& args, const RunOptions& options) {
  return run_program(ARTKIT_PROGRAM, args, options);
}

// Lists every .art file directly in SAMPLES_DIR, sorted by path so tests see them in one order.
std::vector<std::string> sample_pictures() {
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::directory_iterator(SAMPLES_DIR)) {
    if (entry.path().extension() == ".art") paths.push_back(utf8_path(entry.path()));
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace test_support
