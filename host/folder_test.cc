#include "host/folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <thread>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "host/dir.h"
#include "host/error.h"
#include "host/fault.h"
#include "testing/test_support.h"

namespace {

using testing_support::file_exists;
using testing_support::list_dir;
using testing_support::read_file;
using testing_support::ScopedCurrentDir;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;

class FolderTest : public ::testing::Test {
 protected:
  FolderTest() { write_file(tmp_ / "Net/.keep", ""); }
  ~FolderTest() override { host::clear_faults(); }

  host::Folder open() {
    std::optional<host::Folder> folder = host::open_folder("NET");
    EXPECT_TRUE(folder.has_value());
    return std::move(*folder);
  }

  TempDir tmp_;
  ScopedCurrentDir cwd_{tmp_.path()};
  ScopedEnv name_case_{"DOS_NAME_CASE", std::nullopt};
};

TEST_F(FolderTest, CreatesRenamesAndRemovesInsideTheOpenDirectory) {
  host::Folder folder = open();
  std::optional<host::File> file = host::create_in(folder, ".MIRLET.7.NEW");
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(file->write("message", 7));
  ASSERT_TRUE(file->close());
  EXPECT_EQ(read_file(tmp_ / "Net/.mirlet.7.new"), "message");  // new names in lower case
  EXPECT_FALSE(host::create_in(folder, ".MIRLET.7.NEW").has_value());
  EXPECT_EQ(host::last_error(), EEXIST);

  ASSERT_TRUE(host::rename_in(folder, ".mirlet.7.new", "7.MSG"));
  EXPECT_EQ(read_file(tmp_ / "Net/7.msg"), "message");
  EXPECT_FALSE(file_exists(tmp_ / "Net/.mirlet.7.new"));
  EXPECT_FALSE(host::rename_in(folder, ".mirlet.7.new", "8.MSG"));
  EXPECT_EQ(host::last_error(), ENOENT);

  ASSERT_TRUE(host::rename_to_own_in(folder, "7.msg", ".MIRLET.7.MSG.IMP"));
  EXPECT_EQ(read_file(tmp_ / "Net/.mirlet.7.msg.imp"), "message");
  std::optional<host::File> listed = host::open_listed_in(folder, ".mirlet.7.msg.imp");
  ASSERT_TRUE(listed.has_value());
  char bytes[32] = {};
  EXPECT_EQ(listed->read_some(bytes, sizeof bytes), std::optional<std::size_t>(7));
  ASSERT_TRUE(host::remove_in(folder, ".mirlet.7.msg.imp"));
  EXPECT_EQ(list_dir(tmp_ / "Net"), std::vector<std::string>{".keep"});
  EXPECT_FALSE(host::remove_in(folder, ".mirlet.7.msg.imp"));
  EXPECT_EQ(host::last_error(), ENOENT);
}

TEST_F(FolderTest, ALinkInTheFolderIsNeitherOpenedNorCreatedThrough) {
  write_file(tmp_ / "outside.txt", "outside");
  std::filesystem::create_symlink(tmp_ / "outside.txt", tmp_ / "Net/1.msg");
  std::filesystem::create_symlink(tmp_ / "nowhere.txt", tmp_ / "Net/.mirlet.2.new");
  host::Folder folder = open();
  host::set_last_error(0);
  EXPECT_FALSE(host::open_listed_in(folder, "1.msg").has_value());
  EXPECT_EQ(host::last_error(), ELOOP);
  EXPECT_FALSE(host::create_in(folder, ".MIRLET.2.NEW").has_value());
  EXPECT_EQ(host::last_error(), EEXIST);
  EXPECT_EQ(read_file(tmp_ / "outside.txt"), "outside");
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "nowhere.txt"));
}

TEST_F(FolderTest, ARenameNeverTakesANameThatExistsInAnyLetterCase) {
  host::Folder folder = open();
  write_file(tmp_ / "Net/staged", "ours");
  // Another program writes 9.MSG in upper case, before and after the
  // directory was first looked at.
  write_file(tmp_ / "Net/9.MSG", "theirs");
  EXPECT_FALSE(host::rename_in(folder, "staged", "9.msg"));
  EXPECT_EQ(host::last_error(), EEXIST);
  ASSERT_TRUE(host::rename_in(folder, "staged", "10.MSG"));
  // The directory's time tells the cache of changes; it moves on in ticks of
  // the kernel's coarse clock, so the other program writes a tick later.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  write_file(tmp_ / "Net/staged", "ours again");
  write_file(tmp_ / "Net/11.MSG", "theirs too");
  EXPECT_FALSE(host::rename_in(folder, "staged", "11.msg"));
  EXPECT_EQ(host::last_error(), EEXIST);
  EXPECT_EQ(read_file(tmp_ / "Net/9.MSG"), "theirs");
  EXPECT_EQ(read_file(tmp_ / "Net/11.MSG"), "theirs too");
}

// Where a file system cannot rename without replacing, a move is a link and
// an unlink; a crash between them leaves one file under both names.  The
// next move of it finishes that move instead of finding the name taken and
// storing the file a second time under another.  A name taken by another
// file still is, and one entry is never taken for two names.
TEST_F(FolderTest, AMoveCutShortBetweenLinkAndUnlinkIsFinishedNotRepeated) {
  const struct {
    const char* label;
    bool linked;  // "from" and "to" are two names of one file
    std::function<bool(host::Folder&)> move;
    std::vector<std::string> after;  // the folder afterwards
  } cases[] = {
      {"rename in a folder", true, [](host::Folder& f) { return host::rename_in(f, "from", "to"); }, {".keep", "to"}},
      {"rename to an own name", true, [](host::Folder& f) { return host::rename_to_own_in(f, "from", "to"); },
       {".keep", "to"}},
      {"rename by path", true, [](host::Folder&) { return host::rename_file("NET\\from", "NET\\to"); },
       {".keep", "to"}},
      {"another file", false, [](host::Folder& f) { return host::rename_in(f, "from", "to"); },
       {".keep", "from", "to"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    write_file(tmp_ / "Net/from", "message");
    if (c.linked) {
      ASSERT_EQ(link((tmp_ / "Net/from").c_str(), (tmp_ / "Net/to").c_str()), 0);
    } else {
      write_file(tmp_ / "Net/to", "theirs");
    }
    host::Folder folder = open();
    EXPECT_EQ(c.move(folder), c.linked);
    if (!c.linked) {
      EXPECT_EQ(host::last_error(), EEXIST);
    }
    EXPECT_EQ(list_dir(tmp_ / "Net"), c.after);
    EXPECT_EQ(read_file(tmp_ / "Net/to"), c.linked ? "message" : "theirs");
    for (const std::string& name : c.after) {
      if (name != ".keep") std::remove((tmp_ / ("Net/" + name)).c_str());
    }
  }
  // Finishing the move is a change like any other: it passes the fault plan.
  write_file(tmp_ / "Net/from", "message");
  ASSERT_EQ(link((tmp_ / "Net/from").c_str(), (tmp_ / "Net/to").c_str()), 0);
  {
    host::Folder folder = open();
    host::inject_fault(host::FaultOp::rename, EIO);
    EXPECT_FALSE(host::rename_in(folder, "from", "to"));
    host::clear_faults();
    EXPECT_EQ(list_dir(tmp_ / "Net"), (std::vector<std::string>{".keep", "from", "to"}));
    EXPECT_TRUE(host::rename_in(folder, "from", "to"));
    std::remove((tmp_ / "Net/to").c_str());
  }
  // A file with a second name elsewhere, renamed to its own name in
  // another case: one entry, which stays.
  write_file(tmp_ / "Net/9.msg", "message");
  ASSERT_EQ(link((tmp_ / "Net/9.msg").c_str(), (tmp_ / "elsewhere").c_str()), 0);
  EXPECT_FALSE(host::rename_file("NET\\9.msg", "NET\\9.MSG"));
  EXPECT_EQ(read_file(tmp_ / "Net/9.msg"), "message");
}

// A change made by path, to a name that exists in exactly that case, still
// looks at the directory before noting its own change: a file another
// program wrote meanwhile is not hidden from the next check of letter case.
TEST_F(FolderTest, AChangeByPathDoesNotHideWhatAnotherProgramWroteMeanwhile) {
  host::Folder folder = open();
  write_file(tmp_ / "Net/b", "to delete");
  write_file(tmp_ / "Net/staged", "ours");
  ASSERT_TRUE(host::rename_in(folder, "staged", "mine"));  // the cache reads the folder
  ASSERT_TRUE(host::rename_in(folder, "mine", "staged"));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a tick of the directory's clock
  write_file(tmp_ / "Net/9.MSG", "theirs");
  ASSERT_TRUE(host::delete_file("NET\\b"));
  EXPECT_FALSE(host::rename_in(folder, "staged", "9.msg"));
  EXPECT_EQ(host::last_error(), EEXIST);
  EXPECT_EQ(read_file(tmp_ / "Net/9.MSG"), "theirs");
}

TEST_F(FolderTest, EveryChangePassesTheFaultPlan) {
  host::Folder folder = open();
  write_file(tmp_ / "Net/a", "x");
  const struct {
    host::FaultOp op;
    std::function<bool()> call;
  } cases[] = {
      {host::FaultOp::create, [&] { return host::create_in(folder, "new").has_value(); }},
      {host::FaultOp::rename, [&] { return host::rename_in(folder, "a", "b"); }},
      {host::FaultOp::rename, [&] { return host::rename_to_own_in(folder, "a", ".own"); }},
      {host::FaultOp::remove, [&] { return host::remove_in(folder, "a"); }},
      {host::FaultOp::sync, [&] { return host::sync_file_system_of(folder); }},
      {host::FaultOp::sync, [&] { return host::sync_entries_of(folder); }},
  };
  for (const auto& c : cases) {
    host::inject_fault(c.op, ENOSPC);
    EXPECT_FALSE(c.call());
    EXPECT_EQ(host::last_error(), ENOSPC);
    host::clear_faults();
  }
  EXPECT_EQ(list_dir(tmp_ / "Net"), (std::vector<std::string>{".keep", "a"}));
}

}  // namespace
