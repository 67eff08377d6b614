#include "host/dir_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <string>

#include "host/error.h"
#include "host/fault.h"
#include "testing/test_support.h"

namespace {

using testing_support::file_exists;
using testing_support::read_file;
using testing_support::ScopedCurrentDir;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;

class DirTreeTest : public ::testing::Test {
 protected:
  DirTreeTest() { host::clear_faults(); }
  ~DirTreeTest() override { host::clear_faults(); }

  TempDir tmp_;
  ScopedCurrentDir cwd_{tmp_.path()};
  ScopedEnv name_case_{"DOS_NAME_CASE", std::nullopt};
};

// One text per entry: "name kind size links", sorted.
std::vector<std::string> described(const std::vector<host::DirEntry>& entries) {
  std::vector<std::string> out;
  for (const host::DirEntry& e : entries) {
    const char* kind = e.kind == host::EntryKind::regular     ? "file"
                       : e.kind == host::EntryKind::directory ? "dir"
                       : e.kind == host::EntryKind::symlink   ? "link"
                                                              : "other";
    out.push_back(e.name + " " + kind + " " + (e.kind == host::EntryKind::regular ? std::to_string(e.size) : "-") +
                  " " + std::to_string(e.links));
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(DirTreeTest, ListingShowsEveryEntryAsItIsWithoutFollowingLinks) {
  write_file(tmp_ / "D/plain.pkt", "12345");
  write_file(tmp_ / "D/.hidden", "x");
  write_file(tmp_ / "D/sub/inner", "");
  write_file(tmp_ / "outside", "secret");
  ASSERT_EQ(link((tmp_ / "D/plain.pkt").c_str(), (tmp_ / "D/twin.pkt").c_str()), 0);
  std::filesystem::create_symlink(tmp_ / "outside", tmp_ / "D/link.pkt");
  std::filesystem::create_directory_symlink(tmp_.path(), tmp_ / "D/up");
  ASSERT_EQ(mkfifo((tmp_ / "D/fifo").c_str(), 0600), 0);
  std::optional<std::vector<host::DirEntry>> entries = host::list_directory("d");
  ASSERT_TRUE(entries.has_value());
  EXPECT_EQ(described(*entries), (std::vector<std::string>{".hidden file 1 1", "fifo other - 1", "link.pkt link - 1",
                                                            "plain.pkt file 5 2", "sub dir - 2", "twin.pkt file 5 2",
                                                            "up link - 1"}));
  const timespec times[2] = {{1700000000, 123456789}, {1700000000, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, (tmp_ / "D/plain.pkt").c_str(), times, 0), 0);
  entries = host::list_directory("d");
  ASSERT_TRUE(entries.has_value());
  const auto plain =
      std::find_if(entries->begin(), entries->end(), [](const auto& e) { return e.name == "plain.pkt"; });
  ASSERT_NE(plain, entries->end());
  EXPECT_EQ(plain->modified_ns, 1700000000123456789);

  EXPECT_FALSE(host::list_directory("NO\\SUCH").has_value());
  EXPECT_EQ(host::last_error(), ENOENT);
}

TEST_F(DirTreeTest, MakingADirectoryNeverTakesAnExistingName) {
  EXPECT_TRUE(host::make_directory("Scratch"));
  EXPECT_TRUE(std::filesystem::is_directory(tmp_ / "scratch"));
  EXPECT_FALSE(host::make_directory("SCRATCH"));
  EXPECT_EQ(host::last_error(), EEXIST);
  write_file(tmp_ / "file", "");
  EXPECT_FALSE(host::make_directory("FILE"));
  EXPECT_EQ(host::last_error(), EEXIST);
  EXPECT_FALSE(host::make_directory("NO\\SUCH\\DIR"));
  EXPECT_EQ(host::last_error(), ENOENT);
  // A new name is made in lower case, or as given on request.
  ScopedEnv upper("DOS_NAME_CASE", "upper");
  EXPECT_TRUE(host::make_directory("NEW.DIR"));
  EXPECT_TRUE(std::filesystem::is_directory(tmp_ / "NEW.DIR"));
}

TEST_F(DirTreeTest, RemovingATreeTakesEverythingBelowItAndNothingALinkPointsTo) {
  write_file(tmp_ / "T/a", "a");
  write_file(tmp_ / "T/.b", "b");
  write_file(tmp_ / "T/deep/er/c", "c");
  write_file(tmp_ / "keep/file", "kept");
  std::filesystem::create_directory_symlink(tmp_ / "keep", tmp_ / "T/deep/dirlink");
  std::filesystem::create_symlink(tmp_ / "keep/file", tmp_ / "T/filelink");
  std::filesystem::create_symlink(tmp_ / "nowhere", tmp_ / "T/dangling");
  EXPECT_TRUE(host::remove_tree("t"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(tmp_ / "T")));
  EXPECT_EQ(read_file(tmp_ / "keep/file"), "kept");
  // Removing what is not there, or a single file, or a link itself.
  EXPECT_TRUE(host::remove_tree("T"));
  EXPECT_TRUE(host::remove_tree("KEEP\\FILE"));
  EXPECT_FALSE(file_exists(tmp_ / "keep/file"));
  std::filesystem::create_directory_symlink(tmp_ / "keep", tmp_ / "L");
  write_file(tmp_ / "keep/again", "x");
  EXPECT_TRUE(host::remove_tree("L"));
  EXPECT_TRUE(file_exists(tmp_ / "keep/again"));
}

TEST_F(DirTreeTest, EveryMakingAndRemovalIsAChangingCallThatCanFail) {
  host::fail_changing_call(1, EIO);
  EXPECT_FALSE(host::make_directory("T"));
  EXPECT_EQ(host::last_error(), EIO);
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "T"));
  host::clear_faults();
  ASSERT_TRUE(host::make_directory("T"));
  EXPECT_EQ(host::changing_calls(), 1u);
  // Four entries go: a, sub/b, sub and T itself.  Each removal can fail, and
  // a removal that failed can be repeated.
  for (std::uint64_t k = 1; k <= 5; ++k) {
    write_file(tmp_ / "T/a", "a");
    write_file(tmp_ / "T/sub/b", "b");
    host::clear_faults();
    host::fail_changing_call(k, EIO);
    if (k == 5) {
      EXPECT_TRUE(host::remove_tree("T"));
      EXPECT_EQ(host::changing_calls(), 4u);
      break;
    }
    EXPECT_FALSE(host::remove_tree("T")) << k;
    EXPECT_EQ(host::last_error(), EIO);
    EXPECT_TRUE(std::filesystem::exists(tmp_ / "T")) << k;
    host::clear_faults();
    EXPECT_TRUE(host::remove_tree("T")) << k;
    EXPECT_FALSE(std::filesystem::exists(tmp_ / "T")) << k;
  }
}

}  // namespace
