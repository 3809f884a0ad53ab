// The Windows twins of the tests' POSIX helpers: scratch folders under the user's temporary
// folder, and runs of the program by CreateProcessW with its output read through pipes.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <thread>

#include "platform/utf8_files.hpp"
#include "test_support.hpp"

namespace test_support {

ScratchDir::ScratchDir() {
  std::random_device random;
  const std::filesystem::path temporary = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate = temporary / ("pixconv-test-" + std::to_string(random()));
    if (std::filesystem::create_directory(candidate)) {
      path = utf8_path(candidate);
      return;
    }
  }
  throw std::runtime_error("cannot make a scratch folder");
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Clear the read-only attribute that a test may have set, so that everything can be removed.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(file_system_path(path), ignored)) {
    ::SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  std::filesystem::remove_all(file_system_path(path), ignored);
}

bool path_exists(const std::string& path) {
  return ::GetFileAttributesW(utf16_from_utf8(path.c_str()).c_str()) != INVALID_FILE_ATTRIBUTES;
}

namespace {

// One argument as the C runtime's wmain and CommandLineToArgvW split a command line: quoted when
// it is empty or holds blanks or quotes; backslashes doubled only where a quote follows them.
void append_quoted(std::wstring& command_line, const std::wstring& argument) {
  if (!command_line.empty()) command_line += L' ';
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    command_line += argument;
    return;
  }
  command_line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t character : argument) {
    if (character == L'\\') {
      ++backslashes;
      continue;
    }
    command_line.append(character == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    command_line += character;
    backslashes = 0;
  }
  command_line.append(2 * backslashes, L'\\');
  command_line += L'"';
}

std::string read_all(HANDLE pipe) {
  std::string text;
  char buffer[4096];
  for (DWORD got = 0; ::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) != 0 && got > 0;) text.append(buffer, got);
  ::CloseHandle(pipe);
  return text;
}

// What a reader in text mode gets: "\r\n" becomes "\n".
std::string as_text(const std::string& bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    text += bytes[i];
  }
  return text;
}

void make_pipe(HANDLE& read_end, HANDLE& write_end) {
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (::CreatePipe(&read_end, &write_end, &inherited, 0) == 0) throw std::runtime_error("CreatePipe failed");
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
}

}  // namespace

bool runs_through_test_wrapper() { return false; }

ProgramRun run_program(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
  if (options.file_size_limit || options.address_space_limit || options.umask || options.as_unprivileged_user ||
      !options.wrapper.empty()) {
    throw std::runtime_error("resource limits, a umask, another user and a wrapper are POSIX only");
  }
  std::wstring command_line;
  append_quoted(command_line, utf16_from_utf8(program.c_str()));
  for (const std::string& argument : args) append_quoted(command_line, utf16_from_utf8(argument.c_str()));

  HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
  make_pipe(out_read, out_write);
  make_pipe(err_read, err_write);
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE nothing_in =
      ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nothing_in;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  const std::wstring working_dir = utf16_from_utf8(options.working_dir.c_str());
  PROCESS_INFORMATION process{};
  // Without a console, so that every run is alike wherever the tests are started from. wine now
  // and then fails to start one of many processes in a row; a second attempt starts it.
  bool started = false;
  DWORD start_error = 0;
  for (int attempt = 0; attempt < 3 && !started; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    started = ::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr,
                               working_dir.empty() ? nullptr : working_dir.c_str(), &startup, &process) != 0;
    if (!started) start_error = ::GetLastError();
  }
  ::CloseHandle(out_write);
  ::CloseHandle(err_write);
  ::CloseHandle(nothing_in);
  if (!started) {
    ::CloseHandle(out_read);
    ::CloseHandle(err_read);
    throw std::runtime_error("CreateProcessW failed for " + program + ": error " + std::to_string(start_error));
  }
  ProgramRun run{};
  std::thread error_reader([&] { run.err = read_all(err_read); });  // neither pipe may fill up
  run.out = read_all(out_read);
  error_reader.join();
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  ::GetExitCodeProcess(process.hProcess, &status);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(process.hThread);
  run.status = static_cast<int>(status);
  if (!options.binary_output) {
    run.out = as_text(run.out);
    run.err = as_text(run.err);
  }
  return run;
}

}  // namespace test_support
