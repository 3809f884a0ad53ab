#include "test_support.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "art/art_reader.hpp"
#include "art/row_codec.hpp"
#include "cli/front_end.hpp"
#include "picture/picture_store.hpp"

namespace test_support {

Bytes operator+(Bytes left, const Bytes& right) {
  left.insert(left.end(), right.begin(), right.end());
  return left;
}

Bytes repeat(std::uint8_t value, std::size_t count) { return Bytes(count, value); }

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

Bytes sample_palette() {
  Bytes palette;
  for (int i = 0; i < 256; ++i) {
    palette.push_back(static_cast<std::uint8_t>(i));
    palette.push_back(static_cast<std::uint8_t>(i ^ 0xFF));
    palette.push_back(static_cast<std::uint8_t>((i * 7) & 0xFF));
  }
  return palette;
}

Bytes sample_palette_loaded() {
  Bytes palette = sample_palette();
  for (auto& byte : palette) byte = static_cast<std::uint8_t>(byte >> 2);
  return palette;
}

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pixconv-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  ::chmod(pattern.c_str(), 0755);  // reachable by an unprivileged child too
  path = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Give back write permission that a test may have taken away, so everything can be removed.
  ::chmod(path.c_str(), 0755);
  std::filesystem::remove_all(path, ignored);
}

std::vector<std::string> ScratchDir::entries() const { return folder_entries(path); }

std::vector<std::string> folder_entries(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool path_exists(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

StoreSnapshot snapshot_store() {
  obtain_picture_planes();
  const auto* palette = &picture.palette[0][0];
  return {picture.width, picture.height, Bytes(picture.pixels, picture.pixels + PLANE_BYTES),
          Bytes(picture.mask, picture.mask + PLANE_BYTES), Bytes(palette, palette + PALETTE_BYTES)};
}

void fill_store(std::int16_t width, std::int16_t height, std::uint8_t fill) {
  obtain_picture_planes();
  picture.width = width;
  picture.height = height;
  std::memset(picture.pixels, fill, PLANE_BYTES);
  std::memset(picture.mask, fill, PLANE_BYTES);
  std::memset(picture.palette, fill, PALETTE_BYTES);
}

void reset_run_state() {
  error_count = 0;
  count_only = 0;
  byte_count = 0;
}

std::string load_bytes(const ScratchDir& dir, const Bytes& file) {
  const std::string path = dir.file("input.art");
  write_file(path, file);
  obtain_picture_planes();
  reset_run_state();
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  load_art_picture(path.c_str());
  const std::string printed = testing::internal::GetCapturedStdout();
  return printed;
}

namespace {

std::vector<std::string> environment_wrapper() {
  std::vector<std::string> words;
  std::istringstream text(std::getenv("PIXCONV_TEST_WRAPPER") ? std::getenv("PIXCONV_TEST_WRAPPER") : "");
  for (std::string word; text >> word;) words.push_back(word);
  return words;
}

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  return text;
}

[[noreturn]] void exec_child(const std::string& program_path, const std::vector<std::string>& args,
                             const RunOptions& options, int out_fd, int err_fd) {
  ::dup2(out_fd, 1);
  ::dup2(err_fd, 2);
  if (!options.working_dir.empty() && ::chdir(options.working_dir.c_str()) != 0) ::_exit(126);
  if (options.umask) ::umask(*options.umask);
  // As from an interactive shell, whatever the test runner ignores; but Valgrind, when runs go
  // through it, writes small files of its own before the program starts.
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) ::signal(signal_number, SIG_DFL);
  if (runs_through_test_wrapper()) ::signal(SIGXFSZ, SIG_IGN);
  if (options.file_size_limit) {
    const rlimit limit{static_cast<rlim_t>(*options.file_size_limit), static_cast<rlim_t>(*options.file_size_limit)};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (options.as_unprivileged_user && ::geteuid() == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(126);
  }
  std::vector<std::string> command = options.wrapper;
  for (const std::string& word : environment_wrapper()) command.push_back(word);
  command.push_back(program_path);
  command.insert(command.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
  ::_exit(127);
}

}  // namespace

bool runs_through_test_wrapper() { return !environment_wrapper().empty(); }

ProgramRun run_program(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) exec_child(program, args, options, out_pipe[1], err_pipe[1]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ProgramRun run{};
  run.out = read_all(out_pipe[0]);
  run.err = read_all(err_pipe[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

ProgramRun run_pixconv_program(const std::vector<std::string>& args, const RunOptions& options) {
  return run_program(PIXCONV_PROGRAM, args, options);
}

ProgramRun run_artkit_program(const std::vector<std::string>& args, const RunOptions& options) {
  return run_program(ARTKIT_PROGRAM, args, options);
}

std::vector<std::string> sample_pictures() {
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::directory_iterator(SAMPLES_DIR)) {
    if (entry.path().extension() == ".art") paths.push_back(entry.path().string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace test_support
