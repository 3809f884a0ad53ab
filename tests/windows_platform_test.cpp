// Windows only: device names, read-only and in-use outputs, Unicode names and line ends, each
// through the built programs as a user at a Windows console would meet them.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/utf8_files.hpp"
#include "test_support.hpp"

using namespace test_support;

namespace {

constexpr const char* WRITE_FAILED_LINE = "Cannot write output file\n";

Bytes sample_input() {
  Bytes mask = repeat(0x01, 32);
  mask[3] = 0;
  return art_header(1, 8, 4, 0, 0) + sample_palette() + repeat(0x05, 32) + mask;
}

class WindowsProgram : public testing::Test {
 protected:
  void SetUp() override {
    write_file(input, sample_input());
    in_dir.working_dir = dir.path;
  }
  void expect_run(const ProgramRun& run, int status, const std::string& out) {
    EXPECT_EQ(run.status, status);
    EXPECT_EQ(run.out, out);
    EXPECT_EQ(run.err, "");
  }
  DWORD attributes(const std::string& path) { return ::GetFileAttributesW(utf16_from_utf8(path.c_str()).c_str()); }
  void set_attributes(const std::string& path, DWORD value) {
    ASSERT_NE(::SetFileAttributesW(utf16_from_utf8(path.c_str()).c_str(), value), 0);
  }
  ScratchDir dir;
  RunOptions in_dir;
  const std::string input = dir.file("in.art");
  const std::string output = dir.file("out.art");
  const Bytes old_output = {'o', 'l', 'd'};
};

TEST_F(WindowsProgram, messages_end_in_carriage_return_and_line_feed_as_on_dos) {
  RunOptions as_written = in_dir;
  as_written.binary_output = true;
  expect_run(run_pixconv_program({"missing.art", "out.art"}, as_written), 1, "File does not exists\r\n");
  expect_run(run_pixconv_program({}, as_written), 2, "pixconv <infile> <outfile> [compress]\r\n");
  const ProgramRun artkit = run_artkit_program({"check", "missing.art"}, as_written);
  EXPECT_EQ(artkit.err, "artkit: missing.art: File does not exists\r\n");
}

struct DeviceCase {
  std::string name;
  std::string argument;
};

class DeviceOutput : public WindowsProgram, public testing::WithParamInterface<DeviceCase> {};

// The null device under every name Windows gives it: written in place, in every mode, and no
// file of that name (or a temporary one) appears.
TEST_P(DeviceOutput, null_device_takes_the_picture_and_no_file_is_made) {
  for (const char* mode : {"0", "1", static_cast<const char*>(nullptr)}) {
    std::vector<std::string> args = {"in.art", GetParam().argument};
    if (mode != nullptr) args.push_back(mode);
    expect_run(run_pixconv_program(args, in_dir), 0, "");
  }
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.art"});
}

INSTANTIATE_TEST_SUITE_P(windows, DeviceOutput,
                         testing::Values(DeviceCase{"NUL", "NUL"}, DeviceCase{"lower_case", "nul"},
                                         DeviceCase{"with_an_extension", "nul.art"}, DeviceCase{"with_a_colon", "NUL:"},
                                         DeviceCase{"in_a_folder", "sub\\..\\NUL"}),
                         CaseName());

TEST_F(WindowsProgram, input_named_nul_is_missing_and_other_spellings_read_the_empty_device) {
  expect_run(run_pixconv_program({"NUL", "out.art"}, in_dir), 1, "File does not exists\n");
  for (const char* name : {"nul", "nul.art", "NUL:"}) {
    SCOPED_TRACE(name);
    expect_run(run_pixconv_program({name, "out.art"}, in_dir), 1, "Invalid .ART file\n");
  }
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.art"});
}

// The programs start without a console here, as from a service or a scheduled task: the console
// device cannot be opened, which is a failed write like any other, and no file named CON is made.
TEST_F(WindowsProgram, console_device_without_a_console_is_a_failed_write) {
  for (const char* name : {"CON", "con.art"}) {
    SCOPED_TRACE(name);
    expect_run(run_pixconv_program({"in.art", name}, in_dir), 1, WRITE_FAILED_LINE);
  }
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.art"});
}

TEST_F(WindowsProgram, read_only_output_is_refused_and_kept) {
  for (const bool input_is_output : {false, true}) {
    SCOPED_TRACE(input_is_output ? "input is the output" : "separate output");
    const std::string target = input_is_output ? input : output;
    if (!input_is_output) write_file(output, old_output);
    set_attributes(target, FILE_ATTRIBUTE_READONLY);
    expect_run(run_pixconv_program({input, target, "1"}), 1, WRITE_FAILED_LINE);
    EXPECT_EQ(read_file(target), input_is_output ? sample_input() : old_output);
    EXPECT_NE(attributes(target) & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.art", "out.art"}));
    set_attributes(target, FILE_ATTRIBUTE_NORMAL);
  }
}

struct InUseCase {
  std::string name;
  DWORD share_mode;  // what the other program lets others do with the file while it holds it
};

class OutputInUse : public WindowsProgram, public testing::WithParamInterface<InUseCase> {};

// Another program holds the output open: a write that it does not share is refused at the open,
// a delete (which a replacement is) that it does not share at the move; either way the old
// contents stay and the temporary file is gone.
TEST_P(OutputInUse, is_refused_and_kept) {
  write_file(output, old_output);
  const HANDLE held = ::CreateFileW(utf16_from_utf8(output.c_str()).c_str(), GENERIC_READ, GetParam().share_mode,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const ProgramRun run = run_pixconv_program({input, output, "1"});
  ::CloseHandle(held);
  expect_run(run, 1, WRITE_FAILED_LINE);
  EXPECT_EQ(read_file(output), old_output);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.art", "out.art"}));
}

INSTANTIATE_TEST_SUITE_P(windows, OutputInUse,
                         testing::Values(InUseCase{"not_shared", 0}, InUseCase{"shared_for_reading", FILE_SHARE_READ},
                                         InUseCase{"shared_for_reading_and_writing",
                                                   FILE_SHARE_READ | FILE_SHARE_WRITE}),
                         CaseName());

TEST_F(WindowsProgram, replaced_output_keeps_its_hidden_attribute) {
  write_file(output, old_output);
  set_attributes(output, FILE_ATTRIBUTE_HIDDEN);
  expect_run(run_pixconv_program({input, output, "1"}), 0, "");
  EXPECT_EQ(read_file(output).at(6), 1);  // the new contents, pixel rows packed
  EXPECT_NE(attributes(output) & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.art", "out.art"}));
}

// Names outside every ANSI code page, a blank and a quote-free folder: the arguments arrive as
// UTF-16 and every file is opened by its wide name.
TEST_F(WindowsProgram, unicode_names_work_in_both_programs) {
  const std::string folder = dir.file("ünï cödé");
  ASSERT_TRUE(std::filesystem::create_directory(file_system_path(folder)));
  const std::string art = folder + "\\café_日本.art";
  write_file(art, sample_input());
  expect_run(run_pixconv_program({art, folder + "\\出力 ñ.art", "1"}), 0, "");
  expect_run(run_pixconv_program({input, dir.file("plain.art"), "1"}), 0, "");
  EXPECT_EQ(read_file(folder + "\\出力 ñ.art"), read_file(dir.file("plain.art")));
  expect_run(run_pixconv_program({folder + "\\ないもの.art", "x.art"}), 1, "File does not exists\n");

  const ProgramRun info = run_artkit_program({"info", art});
  EXPECT_EQ(info.status, 0);
  EXPECT_EQ(info.out.rfind("file: " + art + "\n", 0), 0u) << info.out;
  const std::string png = folder + "\\画像.png";
  const std::string mask = folder + "\\маска.png";
  ASSERT_EQ(run_artkit_program({"topng", art, png, "--mask", mask}).status, 0);
  ASSERT_EQ(run_artkit_program({"frompng", png, folder + "\\戻り.art", "--mask", mask, "0"}).status, 0);
  expect_run(run_pixconv_program({art, dir.file("raw.art"), "0"}), 0, "");
  EXPECT_EQ(read_file(folder + "\\戻り.art"), read_file(dir.file("raw.art")));
  EXPECT_EQ(folder_entries(folder),
            (std::vector<std::string>{"café_日本.art", "маска.png", "出力 ñ.art", "戻り.art", "画像.png"}));
}

struct ConvertCase {
  std::string name;
  std::vector<std::string> args;  // run in the scratch folder, which holds in.art, sub\É.art and other\é.art
  int status;
  std::string message;               // a part of what it prints on standard error
  std::vector<std::string> written;  // outputs that must then hold in.art packed
};

class ConvertOnWindows : public WindowsProgram, public testing::WithParamInterface<ConvertCase> {};

// artkit convert on a file system that ignores case, beyond ASCII too, with either separator.
TEST_P(ConvertOnWindows, ignores_case_as_the_file_system_does_and_takes_either_separator) {
  for (const std::string folder : {"sub", "other"}) {
    ASSERT_TRUE(std::filesystem::create_directory(file_system_path(dir.file(folder))));
  }
  write_file(dir.file("sub\\É.art"), sample_input());
  write_file(dir.file("other\\é.art"), sample_input());
  expect_run(run_pixconv_program({"in.art", "packed.art", "1"}, in_dir), 0, "");
  const ProgramRun run = run_artkit_program(GetParam().args, in_dir);
  EXPECT_EQ(run.status, GetParam().status);
  EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
  for (const std::string& written : GetParam().written)
    EXPECT_EQ(read_file(dir.file(written)), read_file(dir.file("packed.art"))) << written;
  EXPECT_EQ(read_file(dir.file("sub\\É.art")), sample_input());
}

INSTANTIATE_TEST_SUITE_P(
    windows, ConvertOnWindows,
    testing::Values(
        ConvertCase{"outputs_differing_in_case_beyond_ascii",
                    {"convert", "-o", "out", "sub\\É.art", "other\\é.art"},
                    2,
                    "sub\\É.art and other\\é.art would both be written to out/é.art",
                    {}},
        ConvertCase{
            "one_file_by_two_spellings", {"convert", "IN.ART", "in.art"}, 2, "IN.ART and in.art are the same file", {}},
        ConvertCase{"backslashes_walked_and_folders_made",
                    {"convert", "-r", "--mode", "packed", "-o", "new\\deeper", "sub\\"},
                    0,
                    "1 of 1 files converted",
                    {"new\\deeper\\É.art"}}),
    CaseName());

// A console program meets Ctrl-C only through the console it shares with the sender. wine gives
// a process one only when it starts on a terminal: .ci/windows runs this test so, under script(1),
// with PIXCONV_TEST_NEEDS_CONSOLE set so that it fails rather than skips there.
class ConsoleInterruption : public WindowsProgram {
 protected:
  void SetUp() override {
    if (::GetConsoleWindow() == nullptr) {
      if (std::getenv("PIXCONV_TEST_NEEDS_CONSOLE") != nullptr) FAIL() << "no console";
      GTEST_SKIP() << "no console to send Ctrl-C through (under wine, start the test on a terminal)";
    }
    WindowsProgram::SetUp();
  }
  // Starts artkit in the test's console, its standard error into `err_path`.
  PROCESS_INFORMATION start_artkit(const std::vector<std::string>& args, const std::string& err_path) {
    std::wstring command_line = L"\"" + utf16_from_utf8(ARTKIT_PROGRAM) + L"\"";
    for (const std::string& arg : args) command_line += L" \"" + utf16_from_utf8(arg.c_str()) + L"\"";
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE err = ::CreateFileW(utf16_from_utf8(err_path.c_str()).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                     &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    const HANDLE nothing = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         &inherited, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nothing;
    startup.hStdOutput = nothing;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    const BOOL started =
        ::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    ::CloseHandle(err);
    ::CloseHandle(nothing);
    EXPECT_NE(started, 0);
    return process;
  }
};

BOOL WINAPI ignore_control_event(DWORD) { return TRUE; }

// Ctrl-C in the middle of a many-file conversion: the files in flight finish, no temporary file
// is left, the summary is printed, and the program ends as Windows ends one on Ctrl-C.
TEST_F(ConsoleInterruption, ctrl_c_stops_artkit_convert_between_files_and_leaves_no_temporary_file) {
  constexpr int FILES = 1000;
  ASSERT_TRUE(std::filesystem::create_directory(file_system_path(dir.file("tree"))));
  ASSERT_TRUE(std::filesystem::create_directory(file_system_path(dir.file("out"))));
  for (int i = 0; i < FILES; ++i) {
    write_file(dir.file("tree/" + std::to_string(i) + ".art"), sample_input());
    if (i % 3 == 0) write_file(dir.file("out/" + std::to_string(i) + ".art"), old_output);
  }
  expect_run(run_pixconv_program({"in.art", "packed.art", "1"}, in_dir), 0, "");
  const Bytes packed = read_file(dir.file("packed.art"));
  const std::size_t old_count = folder_entries(dir.file("out")).size();

  const PROCESS_INFORMATION process = start_artkit(
      {"convert", "-r", "-j", "2", "--mode", "packed", "-o", dir.file("out"), dir.file("tree")}, dir.file("err.txt"));
  ASSERT_NE(process.hProcess, nullptr);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (folder_entries(dir.file("out")).size() <= old_count && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::SetConsoleCtrlHandler(ignore_control_event, TRUE);  // the event goes to the whole console, this test too
  ASSERT_NE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0), 0);
  ASSERT_EQ(::WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
  DWORD status = 0;
  ::GetExitCodeProcess(process.hProcess, &status);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(process.hThread);
  EXPECT_EQ(status, 0xC000013Au);  // STATUS_CONTROL_C_EXIT

  const Bytes err_bytes = read_file(dir.file("err.txt"));
  const std::string err(err_bytes.begin(), err_bytes.end());
  EXPECT_NE(err.find("files converted"), std::string::npos) << err;
  EXPECT_NE(err.find("interrupted, "), std::string::npos) << err;
  std::size_t converted = 0;
  for (const std::string& entry : folder_entries(dir.file("out"))) {
    ASSERT_EQ(entry.find(".pixconv-"), std::string::npos) << "a temporary file is left: " << entry;
    const Bytes now = read_file(dir.file("out/" + entry));
    if (now == packed) {
      ++converted;
    } else {
      EXPECT_TRUE(std::stoi(entry) % 3 == 0 && now == old_output) << entry;
    }
  }
  EXPECT_LT(converted, static_cast<std::size_t>(FILES)) << "the run was not interrupted in its middle";
}

}  // namespace
