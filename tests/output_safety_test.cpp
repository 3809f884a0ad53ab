// Replacing the output opens no side door: links are followed only where the system's own rule
// for shared folders would follow them, a file is replaced only by someone who could have written
// it, the new file keeps the old one's identity, and every output is complete or untouched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/file_system.hpp"
#include "platform/interruption.hpp"
#include "platform/output_file.hpp"
#include "test_support.hpp"

using namespace test_support;

namespace {

constexpr const char* WRITE_FAILED_LINE = "Cannot write output file\n";
constexpr uid_t NOBODY = 65534;

// 8 x 4 without a mask plane, written raw: 776 + 32 bytes.
Bytes sample_input() { return art_header(0, 8, 4, 0, 0) + sample_palette() + repeat(0x05, 32); }
constexpr std::size_t RAW_OUTPUT_BYTES = 776 + 32;

bool running_as_root() { return ::geteuid() == 0; }

struct stat status_of(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status;
}

class OutputSafety : public testing::Test {
 protected:
  void SetUp() override { write_file(input, sample_input()); }
  void expect_refused(const ProgramRun& run) {
    EXPECT_EQ(run.out, WRITE_FAILED_LINE);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 1);
  }
  void expect_written(const ProgramRun& run, const std::string& path) {
    EXPECT_EQ(run.out + run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(path).size(), RAW_OUTPUT_BYTES);
  }
  std::string make_folder(const std::string& name, mode_t mode, uid_t owner) {
    std::string path = dir.file(name);
    EXPECT_EQ(::mkdir(path.c_str(), 0755), 0);
    EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
  }
  ScratchDir dir;
  const std::string input = dir.file("in.art");
  const Bytes old_output = {'o', 'l', 'd'};
};

// The kernel's protected-symlinks rule: in a folder that is both sticky and world-writable, such as
// /tmp, a link is followed only by its owner or when the folder's owner owns it too.
struct LinkCase {
  const char* name;
  mode_t folder_mode;
  uid_t folder_owner;
  uid_t link_owner;
  bool followed;
};

class LinkInSharedFolder : public OutputSafety, public testing::WithParamInterface<LinkCase> {};

TEST_P(LinkInSharedFolder, is_followed_only_where_the_protected_symlinks_rule_allows) {
  if (!running_as_root()) GTEST_SKIP() << "needs root, to give the link to another user";
  const LinkCase& link_case = GetParam();
  const std::string shared = make_folder("shared", link_case.folder_mode, link_case.folder_owner);
  const std::string target = dir.file("target.art");
  const std::string link = shared + "/link.art";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(::lchown(link.c_str(), link_case.link_owner, link_case.link_owner), 0);
  const std::string own_link = dir.file("own.art");  // a link of the caller's, to the shared one
  ASSERT_EQ(::symlink(link.c_str(), own_link.c_str()), 0);
  for (const bool target_exists : {true, false}) {
    for (const std::string& name : {link, own_link}) {
      SCOPED_TRACE(name + (target_exists ? " to an existing file" : " to no file yet"));
      if (target_exists) write_file(target, old_output);
      if (!target_exists) ::unlink(target.c_str());
      const ProgramRun run = run_pixconv_program({input, name, "0"});
      if (link_case.followed) {
        expect_written(run, target);
      } else {
        expect_refused(run);
        if (target_exists) {
          EXPECT_EQ(read_file(target), old_output);
        }
        EXPECT_EQ(path_exists(target), target_exists);
      }
      EXPECT_TRUE(S_ISLNK(status_of(link).st_mode));
      EXPECT_EQ(folder_entries(shared), std::vector<std::string>{"link.art"});
      std::vector<std::string> expected_entries = {"in.art", "own.art", "shared"};
      if (target_exists || link_case.followed) expected_entries.push_back("target.art");
      EXPECT_EQ(dir.entries(), expected_entries);
    }
  }
}

// The same rule for a link in the middle of the output's path, where the kernel alone (when its
// setting is off) would follow it: into the file named, the folders -o makes and -o's own folder.
TEST_P(LinkInSharedFolder, in_the_middle_of_the_path_is_followed_only_where_the_rule_allows) {
  if (!running_as_root()) GTEST_SKIP() << "needs root, to give the link to another user";
  const LinkCase& link_case = GetParam();
  const std::string shared = make_folder("shared", link_case.folder_mode, link_case.folder_owner);
  const std::string victim = make_folder("victim", 0755, 0);
  const std::string link = shared + "/out";
  ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
  ASSERT_EQ(::lchown(link.c_str(), link_case.link_owner, link_case.link_owner), 0);
  const std::string through_link = link + "/x.art";
  EXPECT_EQ(path_links_allowed(through_link), link_case.followed);  // whatever the system's setting
  EXPECT_EQ(path_links_allowed(dir.file("victim/../shared/out/x.art")), link_case.followed);
  const ProgramRun pixconv = run_pixconv_program({input, through_link, "0"});
  const ProgramRun topng = run_artkit_program({"topng", "-o", link, input});
  const ProgramRun convert = run_artkit_program({"convert", "-o", link + "/made", input});
  if (link_case.followed) {
    expect_written(pixconv, victim + "/x.art");
    EXPECT_EQ(topng.status, 0) << topng.err;
    EXPECT_EQ(convert.status, 0) << convert.err;
    EXPECT_EQ(folder_entries(victim), (std::vector<std::string>{"in.png", "made", "x.art"}));
  } else {
    expect_refused(pixconv);
    EXPECT_EQ(topng.status, 1);
    EXPECT_NE(topng.err.find(link + "/in.png: cannot write the file"), std::string::npos) << topng.err;
    EXPECT_EQ(convert.status, 1);
    EXPECT_NE(convert.err.find(link + "/made/in.art: cannot write the file"), std::string::npos) << convert.err;
    EXPECT_EQ(folder_entries(victim), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(
    output_safety, LinkInSharedFolder,
    testing::Values(LinkCase{"another_users_link_in_a_sticky_shared_folder", 01777, 0, NOBODY, false},
                    LinkCase{"own_link_in_a_sticky_shared_folder", 01777, 0, 0, true},
                    LinkCase{"link_of_the_folders_owner", 01777, NOBODY, NOBODY, true},
                    LinkCase{"another_users_link_in_a_shared_folder_without_the_sticky_bit", 0777, 0, NOBODY, true},
                    LinkCase{"another_users_link_in_a_sticky_folder_not_everyone_may_write", 01775, 0, NOBODY, true}),
    CaseName());

// A dangling link is complete or nothing as well: the new file is made beside the link's target
// and renamed onto it, so a write that fails leaves no file there.
TEST_F(OutputSafety, output_through_a_dangling_link_is_complete_or_nothing) {
  const std::string sub = dir.file("sub");
  ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
  const std::string link = dir.file("out.art");
  ASSERT_EQ(::symlink("sub/target.art", link.c_str()), 0);
  RunOptions limited;
  limited.file_size_limit = 800;  // the header and palette fit, the rows do not
  expect_refused(run_pixconv_program({input, link, "0"}, limited));
  EXPECT_EQ(folder_entries(sub), std::vector<std::string>{});
  expect_written(run_pixconv_program({input, link, "0"}), sub + "/target.art");
  EXPECT_EQ(folder_entries(sub), std::vector<std::string>{"target.art"});
  EXPECT_TRUE(S_ISLNK(status_of(link).st_mode));
}

// The temporary name does not grow with the output's: names up to the system's limit work.
TEST_F(OutputSafety, output_names_up_to_255_bytes) {
  for (const std::size_t length : {249u, 255u}) {
    const std::string name = std::string(length - 4, 'a') + ".art";
    expect_written(run_pixconv_program({input, dir.file(name), "0"}), dir.file(name));
    expect_written(run_pixconv_program({input, dir.file(name), "0"}), dir.file(name));  // replaced
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{name, "in.art"}));
    ASSERT_EQ(::unlink(dir.file(name).c_str()), 0);
  }
}

// In a folder everyone may write to, without the sticky bit, a user may rename over any file; the
// converter replaces only a file its caller could have opened for writing.
struct ForeignFileCase {
  const char* name;
  uid_t owner;
  mode_t mode;
  bool replaced;
};

class FileInSharedFolder : public OutputSafety, public testing::WithParamInterface<ForeignFileCase> {};

TEST_P(FileInSharedFolder, is_replaced_by_nobody_only_where_nobody_could_write_it) {
  if (!running_as_root()) GTEST_SKIP() << "needs root, to own files and run the converter as nobody";
  if (const std::string why = why_nobody_cannot_run(PIXCONV_PROGRAM, dir.path); !why.empty()) GTEST_SKIP() << why;
  const ForeignFileCase& file_case = GetParam();
  const std::string shared = make_folder("shared", 0777, 0);
  const std::string output = shared + "/out.art";
  write_file(output, old_output);
  ASSERT_EQ(::chown(output.c_str(), file_case.owner, file_case.owner), 0);
  ASSERT_EQ(::chmod(output.c_str(), file_case.mode), 0);
  RunOptions as_nobody;
  as_nobody.as_unprivileged_user = true;
  const ProgramRun run = run_pixconv_program({input, output, "0"}, as_nobody);
  if (file_case.replaced) {
    expect_written(run, output);
  } else {
    expect_refused(run);
    EXPECT_EQ(read_file(output), old_output);
    EXPECT_EQ(status_of(output).st_uid, file_case.owner);
  }
  EXPECT_EQ(status_of(output).st_mode & 07777, file_case.mode);
  EXPECT_EQ(folder_entries(shared), std::vector<std::string>{"out.art"});
}

INSTANTIATE_TEST_SUITE_P(output_safety, FileInSharedFolder,
                         testing::Values(ForeignFileCase{"root_file_others_may_read", 0, 0644, false},
                                         ForeignFileCase{"own_read_only_file", NOBODY, 0444, false},
                                         ForeignFileCase{"root_file_everyone_may_write", 0, 0666, true},
                                         ForeignFileCase{"own_file", NOBODY, 0644, true}),
                         CaseName());

// A group of the old output's that alone differs from the one a new file gets is given back too.
TEST_F(OutputSafety, replaced_output_keeps_its_group_when_only_the_group_differs) {
  gid_t other_group = NOBODY;  // root may give any group
  if (!running_as_root()) {
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
    groups.resize(static_cast<std::size_t>(std::max(::getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
    const auto other = std::find_if(groups.begin(), groups.end(), [](gid_t group) { return group != ::getegid(); });
    if (other == groups.end()) GTEST_SKIP() << "needs root or a second group, to give the old output another group";
    other_group = *other;
  }
  const std::string output = dir.file("out.art");
  write_file(output, old_output);
  if (::chown(output.c_str(), ::geteuid(), other_group) != 0)  // a group unmapped in a user namespace
    GTEST_SKIP() << "cannot give the old output the group " << other_group << ": " << std::strerror(errno);
  expect_written(run_pixconv_program({input, output, "0"}), output);
  EXPECT_EQ(status_of(output).st_uid, ::geteuid());
  EXPECT_EQ(status_of(output).st_gid, other_group);
}

// A FIFO is written through, as a device is: replaced by a file, its reader would get nothing.
TEST_F(OutputSafety, fifo_output_is_written_in_place) {
  const std::string fifo = dir.file("fifo.art");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // so that the converter's open does not wait
  ASSERT_GE(reader, 0);
  const ProgramRun run = run_pixconv_program({input, fifo, "0"});
  Bytes got(RAW_OUTPUT_BYTES + 1);
  const ssize_t size = ::read(reader, got.data(), got.size());
  ::close(reader);
  EXPECT_EQ(run.out + run.err, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(size, static_cast<ssize_t>(RAW_OUTPUT_BYTES));
  EXPECT_TRUE(S_ISFIFO(status_of(fifo).st_mode));
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"fifo.art", "in.art"}));
}

// Each replacement gives back its slot in the registry of temporary files: a run may replace
// more outputs than there are slots.
TEST_F(OutputSafety, more_outputs_than_temporary_file_slots_are_replaced_in_one_process) {
  const std::string output = dir.file("out.art");
  const Bytes bytes = sample_input();
  for (std::size_t i = 0; i <= MAX_TEMPORARY_FILES; ++i)
    ASSERT_TRUE(replace_file_contents(output.c_str(), bytes.data(), bytes.size())) << "replacement " << i;
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.art", "out.art"}));
}

// An access ACL as the system stores it: owner rw, user 65534 rw, group r, mask rw, others none.
Bytes access_acl() {
  auto entry = [](std::uint16_t tag, std::uint16_t permissions, std::uint32_t id) {
    return Bytes{std::uint8_t(tag), std::uint8_t(tag >> 8), std::uint8_t(permissions), std::uint8_t(permissions >> 8),
                 std::uint8_t(id),  std::uint8_t(id >> 8),  std::uint8_t(id >> 16),    std::uint8_t(id >> 24)};
  };
  constexpr std::uint32_t NO_ID = 0xFFFFFFFF;
  return Bytes{2, 0, 0, 0} + entry(0x01, 6, NO_ID) + entry(0x02, 6, NOBODY) + entry(0x04, 4, NO_ID) +
         entry(0x10, 6, NO_ID) + entry(0x20, 0, NO_ID);
}

Bytes attribute(const std::string& path, const char* name) {
  Bytes value(256);
  const ssize_t size = ::getxattr(path.c_str(), name, value.data(), value.size());
  value.resize(size < 0 ? 0 : static_cast<std::size_t>(size));
  return value;
}

TEST_F(OutputSafety, replaced_output_keeps_its_extended_attributes_and_access_acl) {
  const std::string output = dir.file("out.art");
  write_file(output, old_output);
  const Bytes comment = {'k', 'e', 'p', 't'};
  if (::setxattr(output.c_str(), "user.comment", comment.data(), comment.size(), 0) != 0) {
    GTEST_SKIP() << "the file system under " << dir.path << " keeps no user attributes: " << std::strerror(errno);
  }
  const Bytes acl = access_acl();
  if (::setxattr(output.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "the file system under " << dir.path << " keeps no ACLs: " << std::strerror(errno);
  }
  const ino_t old_inode = status_of(output).st_ino;
  expect_written(run_pixconv_program({input, output, "0"}), output);
  EXPECT_NE(status_of(output).st_ino, old_inode) << "not replaced by a new file";
  EXPECT_EQ(attribute(output, "user.comment"), comment);
  EXPECT_EQ(attribute(output, "system.posix_acl_access"), acl);
  EXPECT_EQ(status_of(output).st_mode & 07777, 0660u);  // the mask's bits as group bits
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.art", "out.art"}));
}

// A new output that artkit expected to be free goes in by a shorter road; whatever is under the
// name by then, it ends as replace_file_contents would leave it, and nothing else is left behind.
struct NewOutputCase {
  const char* name;
  const char* before;  // "": free; "file": a file of mode 0604; "link": a link to such a file
  bool default_acl;    // the folder gives new files a default ACL
};

class NewOutput : public OutputSafety, public testing::WithParamInterface<NewOutputCase> {};

// The bits a plain create gives a new file in `folder`.
mode_t plain_create_mode(const std::string& folder) {
  const std::string path = folder + "/plain";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  EXPECT_GE(fd, 0);
  const mode_t mode = status_of(path).st_mode & 07777;
  ::close(fd);
  ::unlink(path.c_str());
  return mode;
}

TEST_P(NewOutput, ends_as_a_replacement_would_leave_it) {
  const NewOutputCase& c = GetParam();
  const std::string folder = make_folder("out", 0755, ::geteuid());
  if (c.default_acl) {
    const Bytes acl = access_acl();  // as a default ACL: group read, the named user read and write
    if (::setxattr(folder.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) != 0) {
      GTEST_SKIP() << "the file system under " << dir.path << " keeps no ACLs: " << std::strerror(errno);
    }
  }
  const mode_t old_umask = ::umask(027);
  const mode_t new_file_mode = plain_create_mode(folder);
  const std::string output = folder + "/a.art";
  std::vector<std::string> names{"a.art"};
  if (std::strcmp(c.before, "") != 0) {
    const std::string target = std::strcmp(c.before, "link") == 0 ? folder + "/target.art" : output;
    write_file(target, old_output);
    ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
    if (target != output) {
      ASSERT_EQ(::symlink("target.art", output.c_str()), 0);
      names.push_back("target.art");
    }
  }
  const Bytes bytes = sample_input();
  EXPECT_TRUE(write_new_file_contents(output.c_str(), bytes.data(), bytes.size()));
  ::umask(old_umask);
  EXPECT_EQ(read_file(output), bytes);
  EXPECT_EQ(status_of(folder + "/" + names.back()).st_mode & 07777,
            std::strcmp(c.before, "") == 0 ? new_file_mode : mode_t{0604});
  if (std::strcmp(c.before, "link") == 0) {
    EXPECT_TRUE(S_ISLNK(status_of(output).st_mode)) << "the link stays";
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(folder_entries(folder), names) << "no temporary file is left";
}

INSTANTIATE_TEST_SUITE_P(output_safety, NewOutput,
                         testing::Values(NewOutputCase{"free", "", false},
                                         NewOutputCase{"free_in_a_folder_with_a_default_acl", "", true},
                                         NewOutputCase{"taken_since_by_a_file", "file", false},
                                         NewOutputCase{"taken_since_by_a_link", "link", false}),
                         CaseName());

}  // namespace
