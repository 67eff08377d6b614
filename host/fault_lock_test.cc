// The fault plan, files held in memory, the run lock and the syncs.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "host/dir.h"
#include "host/error.h"
#include "host/fault.h"
#include "host/folder.h"
#include "host/file.h"
#include "host/lock.h"
#include "testing/test_support.h"

namespace {

using host::OpenMode;
using testing_support::another_process_could_lock;
using testing_support::FileHoldingChild;
using testing_support::read_file;
using testing_support::ScopedCurrentDir;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;

class HostFaultTest : public ::testing::Test {
 protected:
  HostFaultTest() { host::clear_faults(); }
  ~HostFaultTest() override { host::clear_faults(); }

  TempDir tmp_;
  ScopedCurrentDir cwd_{tmp_.path()};
  ScopedEnv name_case_{"DOS_NAME_CASE", "upper"};  // names as formed, unless a test says otherwise
};

// A little of everything that changes the disk: 8 changing calls.
bool changing_work() {
  std::optional<host::File> f = host::open_file("A.DAT", OpenMode::create);  // 1 create
  if (!f) return false;
  if (!f->write("abc", 3)) return false;             // 2 write
  if (!f->write_at(3, "def", 3)) return false;       // 3 write
  if (!f->truncate(5)) return false;                 // 4 truncate
  if (!f->sync()) return false;                      // 5 sync
  f.reset();
  if (!host::rename_file("A.DAT", "B.DAT")) return false;  // 6 rename
  if (!host::sync_directory(".")) return false;            // 7 sync
  return host::delete_file("B.DAT");                       // 8 remove
}

TEST_F(HostFaultTest, EveryChangingCallIsCountedAndTheKthFails) {
  ASSERT_TRUE(changing_work());
  EXPECT_EQ(host::changing_calls(), 8u);
  // Reading does not count.
  write_file(tmp_ / "R.DAT", "r");
  std::optional<host::File> r = host::open_file("R.DAT", OpenMode::read);
  char c;
  ASSERT_TRUE(r && r->read(&c, 1) && r->read_at(0, &c, 1) && r->length());
  EXPECT_EQ(host::changing_calls(), 8u);

  for (std::uint64_t k = 1; k <= 8; ++k) {
    host::clear_faults();
    std::filesystem::remove(tmp_ / "A.DAT");
    std::filesystem::remove(tmp_ / "B.DAT");
    host::fail_changing_call(k, EIO);
    EXPECT_FALSE(changing_work()) << k;
    EXPECT_EQ(host::last_error(), EIO) << k;
    EXPECT_EQ(host::changing_calls(), k) << "the work stops at the failed call";
  }
  // The failed call changed nothing: a failed rename leaves the file.
  host::clear_faults();
  std::filesystem::remove(tmp_ / "B.DAT");
  host::fail_changing_call(6, ENOSPC);
  EXPECT_FALSE(changing_work());
  EXPECT_EQ(read_file(tmp_ / "A.DAT"), "abcde");
  EXPECT_FALSE(testing_support::file_exists(tmp_ / "B.DAT"));
}

TEST_F(HostFaultTest, AKillAtTheKthCallLeavesWhatTheCallsBeforeItWrote) {
  // Killed before the truncation.
  EXPECT_EQ(testing_support::exit_of_killed_run(4, [] { changing_work(); }), std::nullopt);
  EXPECT_EQ(read_file(tmp_ / "A.DAT"), "abcdef");
}

TEST(MemoryFileTest, ReadsAndWritesLikeAHostFile) {
  host::File f = host::File::in_memory({'a', 'b', 'c'});
  EXPECT_TRUE(f.is_open());
  char buf[8] = {};
  ASSERT_EQ(f.read(buf, 2), 2u);
  EXPECT_EQ(std::string(buf, 2), "ab");
  ASSERT_TRUE(f.write("XY", 2));  // at the position: overwrites c, grows
  EXPECT_EQ(f.length(), 4u);
  ASSERT_TRUE(f.write_at(6, "Z", 1));  // beyond the end: a gap of zeros
  EXPECT_EQ(*f.memory_bytes(), (std::vector<std::uint8_t>{'a', 'b', 'X', 'Y', 0, 0, 'Z'}));
  EXPECT_EQ(f.read_at(5, buf, 8), 2u);
  EXPECT_EQ(f.read_at(70, buf, 8), 0u);
  ASSERT_TRUE(f.truncate(3));
  ASSERT_TRUE(f.seek(1));
  EXPECT_EQ(f.read_rest(), (std::vector<std::uint8_t>{'b', 'X'}));
  EXPECT_TRUE(f.sync());
  EXPECT_EQ(host::changing_calls(), 0u);  // a memory file touches no disk
  EXPECT_TRUE(f.close());
  EXPECT_FALSE(f.is_open());
  EXPECT_FALSE(f.read(buf, 1).has_value());
}

TEST_F(HostFaultTest, TheLockIsExclusiveAndWaitsABoundedTime) {
  host::LockResult first = host::lock_file("MIRLET.LCK", 0);
  ASSERT_EQ(first.outcome, host::LockOutcome::locked);
  host::LockResult second = host::lock_file("mirlet.lck", 0.2);  // the same file in another case
  EXPECT_EQ(second.outcome, host::LockOutcome::busy);
  EXPECT_FALSE(second.lock.has_value());
  first.lock.reset();  // released with its descriptor
  EXPECT_EQ(host::lock_file("MIRLET.LCK", 0).outcome, host::LockOutcome::locked);
  EXPECT_EQ(host::lock_file("NO\\SUCH\\DIR\\MIRLET.LCK", 0).outcome, host::LockOutcome::failed);
}

TEST_F(HostFaultTest, AHiddenNameMatchesOnlyWhenAskedFor) {
  write_file(tmp_ / ".mirlet-1.tmp", "x");
  write_file(tmp_ / "2.TMP", "x");
  std::vector<std::string> plain, hidden;
  host::DirSearch a = host::dir_search("*.TMP");
  while (auto f = host::dir_next(a)) plain.push_back(f->name);
  host::DirSearch b = host::dir_search("*.TMP", true);
  while (auto f = host::dir_next(b)) hidden.push_back(f->name);
  std::sort(hidden.begin(), hidden.end());
  EXPECT_EQ(plain, std::vector<std::string>{"2.TMP"});
  EXPECT_EQ(hidden, (std::vector<std::string>{".mirlet-1.tmp", "2.TMP"}));
}

TEST_F(HostFaultTest, SyncsOfDirectoriesAndFileSystems) {
  EXPECT_TRUE(host::sync_directory("."));
  std::optional<host::Folder> here = host::open_folder("");
  ASSERT_TRUE(here);
  EXPECT_TRUE(host::sync_file_system_of(*here));
  EXPECT_FALSE(host::sync_directory("NO\\SUCH"));
  EXPECT_EQ(host::last_error(), ENOENT);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class RecordLockTest : public HostFaultTest {
 protected:
  RecordLockTest() { write_file(path_, std::string(406, '\0')); }
  std::optional<host::File> open() { return host::open_file("MSGINFO.BBS", OpenMode::read_write); }

  const std::string path_ = tmp_ / "MSGINFO.BBS";
};

TEST_F(RecordLockTest, AnotherProgramsClassicLockKeepsTheRecordBusyForTheWait) {
  FileHoldingChild editor({path_});
  ASSERT_TRUE(editor.opened() && editor.try_lock(0, 407, 1));
  std::optional<host::File> f = open();
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(host::lock_record(*f, 407, 1, 0), host::LockOutcome::busy);
  EXPECT_EQ(host::record_lock_holder(*f, 407, 1), editor.pid());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(host::lock_record(*f, 407, 1, 0.3), host::LockOutcome::busy);
  const double waited = seconds_since(start);
  EXPECT_GE(waited, 0.3);
  EXPECT_LT(waited, 2.0);
  // Bytes the editor does not hold are free.
  EXPECT_EQ(host::lock_record(*f, 406, 1, 0), host::LockOutcome::locked);
  EXPECT_TRUE(host::unlock_record(*f, 406, 1));
  editor.release_lock(0, 407, 1);
  EXPECT_EQ(host::record_lock_holder(*f, 407, 1), std::nullopt);
  EXPECT_EQ(host::lock_record(*f, 407, 1, 0), host::LockOutcome::locked);
}

TEST_F(RecordLockTest, ALockGivenBackDuringTheWaitIsTaken) {
  FileHoldingChild editor({path_});
  ASSERT_TRUE(editor.opened() && editor.try_lock(0, 407, 1));
  std::optional<host::File> f = open();
  ASSERT_TRUE(f.has_value());
  std::thread release([&editor] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    editor.release_lock(0, 407, 1);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(host::lock_record(*f, 407, 1, 10), host::LockOutcome::locked);
  const double waited = seconds_since(start);
  release.join();
  EXPECT_GE(waited, 0.25);
  EXPECT_LT(waited, 5.0);
}

TEST_F(RecordLockTest, TheLockKeepsOtherProgramsOutUntilItIsReleasedOrTheFileClosed) {
  std::optional<host::File> f = open();
  ASSERT_TRUE(f.has_value());
  ASSERT_EQ(host::lock_record(*f, 407, 1, 0), host::LockOutcome::locked);
  EXPECT_FALSE(another_process_could_lock(path_, 407, 1));
  EXPECT_FALSE(another_process_could_lock(path_, 400, 100));  // overlapping
  EXPECT_TRUE(another_process_could_lock(path_, 0, 406));
  // A lock of the process's own, through another open file, conflicts too:
  // the lock is the open file's, not the process's.
  std::optional<host::File> other = open();
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(host::lock_record(*other, 407, 1, 0), host::LockOutcome::busy);
  EXPECT_EQ(host::record_lock_holder(*other, 407, 1), -1);
  // Closing another descriptor of the file keeps it (a classic lock would go).
  other.reset();
  EXPECT_FALSE(another_process_could_lock(path_, 407, 1));

  ASSERT_TRUE(host::unlock_record(*f, 407, 1));
  EXPECT_TRUE(another_process_could_lock(path_, 407, 1));
  ASSERT_EQ(host::lock_record(*f, 407, 1, 0), host::LockOutcome::locked);
  EXPECT_FALSE(another_process_could_lock(path_, 407, 1));
  ASSERT_TRUE(f->close());
  EXPECT_TRUE(another_process_could_lock(path_, 407, 1));
}

TEST_F(RecordLockTest, AFileInMemoryAlwaysLocksAndAClosedOneFails) {
  host::File memory = host::File::in_memory(std::vector<std::uint8_t>(406));
  EXPECT_EQ(host::lock_record(memory, 407, 1, 0), host::LockOutcome::locked);
  EXPECT_EQ(host::lock_record(memory, 407, 1, 0), host::LockOutcome::locked);
  EXPECT_EQ(host::record_lock_holder(memory, 407, 1), std::nullopt);
  EXPECT_TRUE(host::unlock_record(memory, 407, 1));

  host::File closed;
  EXPECT_EQ(host::lock_record(closed, 407, 1, 1), host::LockOutcome::failed);
  EXPECT_EQ(host::last_error(), EBADF);
  EXPECT_FALSE(host::unlock_record(closed, 407, 1));
}

}  // namespace
