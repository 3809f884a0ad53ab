// The interruption handling in both modes, with real signals, in child processes that die of them.
#include "platform/interruption.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "test_support.hpp"

using namespace test_support;

namespace {

// Each test runs its body in a forked death-test child; the parent then lists the scratch folder
// to see which registered files were removed.
class Interruption : public testing::Test {
 protected:
  // Forked children, which share the folder and the file names made before.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
  // Files registered in the child, which the parent then finds gone or kept.
  std::vector<std::string> make_files(std::size_t count) {
    // Named file0, file1 and so on, so the parent can tell by name which ones were kept.
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < count; ++i) {
      paths.push_back(dir.file("file" + std::to_string(i)));
      write_file(paths.back(), {1});
    }
    return paths;
  }
  ScratchDir dir;
};

// Exits with `status` if the check fails, so that the parent sees which one.
void require(bool check, int status) {
  // _Exit skips atexit handlers and destructors, so the child ends with exactly this status.
  if (!check) std::_Exit(status);
}

TEST_F(Interruption, deferred_records_the_signal_and_dies_of_it_at_the_end) {
  const std::vector<std::string> paths = make_files(2);
  // Deferred mode only records the signal: the child keeps running and its files stay until
  // die_if_interrupted removes the registered ones and dies of that same signal.
  EXPECT_EXIT(
      {
        install_interruption_handling(InterruptionMode::deferred);
        const int kept = register_temporary_file(AT_FDCWD, paths[0].c_str());
        const int released = register_temporary_file(AT_FDCWD, paths[1].c_str());
        require(kept != NO_TEMPORARY_FILE_SLOT && released != NO_TEMPORARY_FILE_SLOT, 10);
        release_temporary_file(released);
        die_if_interrupted();  // nothing recorded yet: returns
        require(!interruption_requested(), 11);
        ::raise(SIGTERM);
        require(interruption_requested(), 12);  // still running, the files still there
        require(path_exists(paths[0]) && path_exists(paths[1]), 13);
        die_if_interrupted();
        std::_Exit(14);
      },
      testing::KilledBySignal(SIGTERM), "");
  // file1 was released before the signal, so it is left in place; only file0, still registered, is
  // removed.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"file1"});  // the registered one is gone
}

TEST_F(Interruption, a_second_signal_in_deferred_mode_acts_at_once) {
  const std::string path = make_files(1)[0];
  // A second signal while the first is still pending acts at once: the child dies of SIGHUP, the
  // later one, and removes its file before reaching _Exit(11).
  EXPECT_EXIT(
      {
        install_interruption_handling(InterruptionMode::deferred);
        require(register_temporary_file(AT_FDCWD, path.c_str()) != NO_TEMPORARY_FILE_SLOT, 10);
        ::raise(SIGINT);
        ::raise(SIGHUP);
        std::_Exit(11);
      },
      testing::KilledBySignal(SIGHUP), "");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

// Threads register and release their own files at once; the handler removes those still held.
TEST_F(Interruption, immediate_mode_removes_the_files_of_every_thread) {
  const std::vector<std::string> paths = make_files(8);
  EXPECT_EXIT(
      {
        install_interruption_handling(InterruptionMode::immediate);
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < paths.size(); ++t) {
          // Each thread runs 1000 register and release rounds on "churn", a path never created, to
          // stress slots shared between threads. Even-numbered threads then keep their own file
          // registered, and a failed registration exits with 10.
          threads.emplace_back([&, t] {
            for (int round = 0; round < 1000; ++round)
              release_temporary_file(register_temporary_file(AT_FDCWD, "churn"));
            if (t % 2 == 0) require(register_temporary_file(AT_FDCWD, paths[t].c_str()) != NO_TEMPORARY_FILE_SLOT, 10);
          });
        }
        for (std::thread& thread : threads) thread.join();
        ::raise(SIGINT);
        std::_Exit(11);
      },
      testing::KilledBySignal(SIGINT), "");
  // The files of threads 0, 2, 4 and 6 are removed even though those threads have ended; the odd
  // threads never registered theirs.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"file1", "file3", "file5", "file7"}));
}

TEST_F(Interruption, a_signal_held_while_a_file_is_registered_comes_after) {
  const std::string path = make_files(1)[0];
  // While the InterruptionHold lives, the raised SIGTERM waits, so the file registered after it is
  // still removed when the signal lands at the end of the hold.
  EXPECT_EXIT(
      {
        install_interruption_handling(InterruptionMode::immediate);
        {
          const InterruptionHold hold;
          ::raise(SIGTERM);  // waits
          require(register_temporary_file(AT_FDCWD, path.c_str()) != NO_TEMPORARY_FILE_SLOT, 10);
        }
        std::_Exit(11);
      },
      testing::KilledBySignal(SIGTERM), "");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

TEST_F(Interruption, ignores_the_file_size_signal_and_keeps_signals_ignored_at_start) {
  // SIGXFSZ must be ignored once handling is installed, and SIGHUP, ignored before install, must
  // stay ignored; both raises return, so the child exits 0.
  EXPECT_EXIT(
      {
        ::signal(SIGHUP, SIG_IGN);
        install_interruption_handling(InterruptionMode::immediate);
        ::raise(SIGXFSZ);
        ::raise(SIGHUP);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}

// Runs in the test process itself with no handling installed. Every slot is released at the end,
// so later tests start with an empty registry.
TEST(TemporaryFileRegistry, refuses_a_path_too_long_and_slots_beyond_the_last) {
  // A path of exactly MAX_TEMPORARY_FILE_PATH characters is already refused.
  EXPECT_EQ(register_temporary_file(AT_FDCWD, std::string(MAX_TEMPORARY_FILE_PATH, 'a').c_str()),
            NO_TEMPORARY_FILE_SLOT);
  std::vector<int> slots;
  for (std::size_t i = 0; i < MAX_TEMPORARY_FILES; ++i) slots.push_back(register_temporary_file(AT_FDCWD, "x"));
  EXPECT_EQ(std::count(slots.begin(), slots.end(), NO_TEMPORARY_FILE_SLOT), 0);
  // One registration past MAX_TEMPORARY_FILES is refused; once all slots are released, a slot is
  // free again.
  EXPECT_EQ(register_temporary_file(AT_FDCWD, "x"), NO_TEMPORARY_FILE_SLOT);
  for (const int slot : slots) release_temporary_file(slot);
  const int again = register_temporary_file(AT_FDCWD, "x");
  EXPECT_NE(again, NO_TEMPORARY_FILE_SLOT);
  release_temporary_file(again);
}

}  // namespace
