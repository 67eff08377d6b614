// Finding the other processes that hold files open.
#include "host/holders.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host/file.h"
#include "testing/test_support.h"

namespace {

using testing_support::FileHoldingChild;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;

class HoldersTest : public ::testing::Test {
 protected:
  HoldersTest() {
    write_file(tmp_ / "Base/MSGHDR.BBS", "h");
    write_file(tmp_ / "Base/MSGTXT.BBS", "t");
    write_file(tmp_ / "Base/MSGIDX.BBS", "i");
    // Another name of MSGHDR.BBS: the same file.
    std::filesystem::create_hard_link(tmp_ / "Base/MSGHDR.BBS", tmp_ / "Base/LINK.BBS");
  }
  TempDir tmp_;
  ScopedEnv drive_{"DOS_DRIVE_T", tmp_.path()};
};

std::vector<int> pids_of(const std::vector<host::FileHolder>& holders) {
  std::vector<int> pids;
  for (const host::FileHolder& h : holders) pids.push_back(h.pid);
  return pids;
}

TEST_F(HoldersTest, FindsTheChildrenThatHoldAFileButNotThisProcess) {
  // This process holds every file too; it is never listed.
  std::optional<host::File> own = host::open_file("T:\\BASE\\MSGIDX.BBS", host::OpenMode::read);
  ASSERT_TRUE(own.has_value());
  EXPECT_TRUE(host::processes_holding({"T:\\BASE\\MSGIDX.BBS"}).empty());

  FileHoldingChild header_editor({tmp_ / "Base/MSGHDR.BBS"});
  FileHoldingChild text_editor({tmp_ / "Base/MSGTXT.BBS", tmp_ / "Base/MSGIDX.BBS"});
  ASSERT_TRUE(header_editor.opened() && text_editor.opened());
  const int first = std::min(header_editor.pid(), text_editor.pid());
  const int second = std::max(header_editor.pid(), text_editor.pid());

  struct Case {
    std::vector<std::string> paths;
    std::vector<int> pids;
  };
  const Case cases[] = {
      {{"T:\\BASE\\MSGHDR.BBS"}, {header_editor.pid()}},
      {{"T:\\BASE\\LINK.BBS"}, {header_editor.pid()}},  // by the file, not by its name
      {{"T:\\base\\msgtxt.bbs", "T:\\BASE\\MSGIDX.BBS"}, {text_editor.pid()}},  // each process once
      {{"T:\\BASE\\MSGTXT.BBS", "T:\\BASE\\MSGHDR.BBS", "T:\\BASE\\MISSING.BBS"}, {first, second}},
      {{"T:\\BASE\\MISSING.BBS"}, {}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.paths.empty() ? "none" : c.paths[0]);
    EXPECT_EQ(pids_of(host::processes_holding(c.paths)), c.pids);
  }
  // A child of this test bears its command name.
  const std::string comm = testing_support::read_file("/proc/self/comm").value_or("?\n");
  const std::vector<host::FileHolder> found = host::processes_holding({"T:\\BASE\\MSGHDR.BBS"});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name + "\n", comm);
}

TEST_F(HoldersTest, AProcessThatClosedTheFileNoLongerHoldsIt) {
  {
    FileHoldingChild editor({tmp_ / "Base/MSGHDR.BBS"});
    ASSERT_TRUE(editor.opened());
    EXPECT_EQ(pids_of(host::processes_holding({"T:\\BASE\\MSGHDR.BBS"})), std::vector<int>{editor.pid()});
  }
  EXPECT_TRUE(host::processes_holding({"T:\\BASE\\MSGHDR.BBS"}).empty());
}

TEST_F(HoldersTest, AProgramsNameIsShownWithoutItsControlCharacters) {
  int ready[2];
  int done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  const std::string file = tmp_ / "Base/MSGHDR.BBS";
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    close(done[1]);
    // A name that would move the cursor of a terminal showing the log.
    prctl(PR_SET_NAME, "ged\x1b[2J\x07", 0, 0, 0);
    const int fd = ::open(file.c_str(), O_RDONLY);
    const char ok = fd >= 0 ? 'y' : 'n';
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    char c;
    while (read(done[0], &c, 1) > 0) {
    }
    _exit(0);
  }
  close(ready[1]);
  close(done[0]);
  char ok = 'n';
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  EXPECT_EQ(ok, 'y');
  const std::vector<host::FileHolder> found = host::processes_holding({"T:\\BASE\\MSGHDR.BBS"});
  close(done[1]);
  waitpid(pid, nullptr, 0);
  close(ready[0]);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "ged?[2J?");
}

}  // namespace
