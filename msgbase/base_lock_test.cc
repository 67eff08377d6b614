// The base's lock: shared with message editors, which take a classic fcntl
// write lock on byte 407 of MSGINFO.BBS for each change.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <csignal>
#include <set>
#include <thread>

#include "msgbase/add_message.h"
#include "msgbase/message_base.h"
#include "msgbase/msgbase_test_support.h"
#include "msgbase/stored_message.h"

namespace {

// Another program, as message editors lock the base: a child process that
// opens MSGINFO.BBS itself and takes the classic lock on byte 407.
struct flock editor_lock(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 407;
  lock.l_len = 1;
  return lock;
}

// Runs `body` in a child process and returns its exit status.
template <typename Body>
int in_child(Body body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class BaseLockTest : public BaseTest {
 protected:
  // 0 when another program could take the editors' lock at once, 1 when
  // it is held.
  int editor_could_lock() {
    return testing_support::another_process_could_lock(path("BASE/MSGINFO.BBS"), 407, 1) ? 0 : 1;
  }
  void long_batch_lets_a_waiting_editor_save(bool gathered);
};

TEST_F(BaseLockTest, TakingTheLockReadsWhatAnotherProgramSavedMeanwhile) {
  MessageBase& mine = open_base();
  // The other program saves a message after this one opened the base.
  std::optional<MessageBase> other = base_open("BASE\\");
  ASSERT_TRUE(other.has_value());
  {
    BaseLockHold hold(*other);
    add_message(*other, 2, stored_header("saved by the editor"), "editor's text\r");
  }
  ASSERT_TRUE(base_close(*other));

  {
    BaseLockHold hold(mine);
    EXPECT_EQ(base_count(mine), 1);
    EXPECT_EQ(base_info(mine).high_msg, 1);
    EXPECT_EQ(base_find(mine, 1), 0);
    add_message(mine, 3, stored_header("tossed"), "tossed text\r");
  }
  ASSERT_TRUE(base_close(mine));

  // Both messages stand, one after the other, each with its own text.
  ASSERT_TRUE(open());
  HeaderRecord first;
  HeaderRecord second;
  ASSERT_TRUE(base_read_header_at(*base_, 0, first));
  ASSERT_TRUE(base_read_header_at(*base_, 1, second));
  EXPECT_EQ(first.msg_num, 1);
  EXPECT_EQ(first.subject, "saved by the editor");
  EXPECT_EQ(base_read_text(*base_, first), "editor's text\r");
  EXPECT_EQ(second.msg_num, 2);
  EXPECT_EQ(second.subject, "tossed");
  EXPECT_EQ(base_read_text(*base_, second), "tossed text\r");
  EXPECT_EQ(base_info(*base_).total_active, 2);
  EXPECT_EQ(base_info(*base_).active[1], 1);
  EXPECT_EQ(base_info(*base_).active[2], 1);
}

TEST_F(BaseLockTest, TheEditorsLockIsRefusedUntilTheLastTakeIsGivenBack) {
  MessageBase& base = open_base();
  EXPECT_EQ(editor_could_lock(), 0);
  base_lock(base);
  base_lock(base);
  EXPECT_TRUE(base_locked(base));
  EXPECT_EQ(editor_could_lock(), 1);
  base_unlock(base);
  EXPECT_EQ(editor_could_lock(), 1);
  base_unlock(base);
  EXPECT_FALSE(base_locked(base));
  EXPECT_EQ(editor_could_lock(), 0);
  // Closing the base gives back a lock still held.
  base_lock(base);
  ASSERT_TRUE(base_close(base));
  EXPECT_EQ(editor_could_lock(), 0);
}

TEST_F(BaseLockTest, ALockHeldPastTheWaitEndsTheRunWithItsOwnErrorHavingChangedNothing) {
  MessageBase& base = open_base();
  base.lock_wait_seconds = 0.2;
  testing_support::FileHoldingChild editor({path("BASE/MSGINFO.BBS")});
  ASSERT_TRUE(editor.opened() && editor.try_lock(0, 407, 1));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(exit_code_of([&] { base_lock(base); }), 35);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_NE(console_.err.find("locked by another program"), std::string::npos);
  EXPECT_NE(console_.err.find("Messagebase locked by another program"), std::string::npos);
  editor.release_lock(0, 407, 1);
  base.lock_depth = 0;  // the run ended inside the take
  // Once the editor is done, the lock is to be had.
  EXPECT_EQ(exit_code_of([&] { base_lock(base); }), std::nullopt);
  base_unlock(base);
}

TEST_F(BaseLockTest, ALockGivenBackWithinTheWaitIsTaken) {
  MessageBase& base = open_base();
  base.lock_wait_seconds = 5;
  testing_support::FileHoldingChild editor({path("BASE/MSGINFO.BBS")});
  ASSERT_TRUE(editor.opened() && editor.try_lock(0, 407, 1));
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    editor.release_lock(0, 407, 1);
  });
  EXPECT_EQ(exit_code_of([&] { base_lock(base); }), std::nullopt);
  later.join();
  EXPECT_TRUE(base_locked(base));
  base_unlock(base);
}

// A child that waits for the editors' lock (blocking, or trying every
// millisecond), saves a message as an editor does and ends.
pid_t start_saving_editor(const std::string& dir, const std::string& info, bool polling) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int fd = ::open(info.c_str(), O_RDWR);
  struct flock lock = editor_lock(F_WRLCK);
  if (polling) {
    while (fcntl(fd, F_SETLK, &lock) != 0) usleep(1000);
  } else if (fcntl(fd, F_SETLKW, &lock) != 0) {
    _exit(3);
  }
  // Its own view of the base, read after it has the lock.
  std::optional<MessageBase> fresh = base_open(dir);
  if (!fresh) _exit(4);
  const int position = base_count(*fresh);
  HeaderRecord h;
  h.msg_num = static_cast<std::uint16_t>(base_info(*fresh).high_msg + 1);
  h.board = 9;
  h.msg_attr = kAttrLocal | kAttrUnexported;
  h.subject = "editor";
  if (!base_append(*fresh, h, "editor's text\r") || position != base_count(*fresh) - 1) _exit(5);
  _exit(0);
}

// The exit status of `pid` when it has ended, -1 when it did not exit.
std::optional<int> exit_if_ended(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) != pid) return std::nullopt;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits up to `limit` for `pid` to end (killed after it) and returns its
// exit status, -1 when it did not exit by itself.
int wait_for(pid_t pid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Also with the batch's writes gathered, as the toss has them: what was
// gathered goes to the files before the editor gets the lock, and what the
// editor saved is read again before the batch goes on.
TEST_F(BaseLockTest, ALongBatchLetsAWaitingEditorSaveBetweenTwoMessages) {
  for (const bool gathered : {false, true}) {
    SCOPED_TRACE(gathered ? "writes gathered" : "writes one by one");
    close_base();
    std::filesystem::remove_all(path("BASE"));
    write("BASE/.keep", "");
    long_batch_lets_a_waiting_editor_save(gathered);
  }
}

void BaseLockTest::long_batch_lets_a_waiting_editor_save(bool gathered) {
  MessageBase& base = open_base();
  if (gathered) base_gather_writes(base);
  BaseLockHold hold(base);
  add_message(base, 3, stored_header("tossed 1"), "one\r");
  const pid_t editor = start_saving_editor("BASE\\", path("BASE/MSGINFO.BBS"), false);
  // The batch goes on, making way between its messages; the editor's save
  // goes in at the first time the lock has been held long enough.
  std::optional<int> saved;
  for (int i = 2; i <= 40 && !saved; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    base_make_way(base);
    add_message(base, 3, stored_header("tossed " + std::to_string(i)), "more\r");
    saved = exit_if_ended(editor);
  }
  if (!saved) saved = wait_for(editor, std::chrono::milliseconds(0));
  EXPECT_EQ(saved, 0);
  ASSERT_TRUE(base_locked(base));
  // The editor's message has a number and text blocks of its own.
  const int count = base_count(base);
  std::set<std::uint16_t> numbers;
  std::set<std::uint16_t> first_blocks;
  int editor_messages = 0;
  for (int p = 0; p < count; ++p) {
    HeaderRecord h;
    ASSERT_TRUE(base_read_header_at(base, p, h));
    numbers.insert(h.msg_num);
    first_blocks.insert(h.start_block);
    if (h.subject == "editor") {
      ++editor_messages;
      EXPECT_EQ(base_read_text(base, h), "editor's text\r");
    }
  }
  EXPECT_EQ(editor_messages, 1);
  EXPECT_EQ(numbers.size(), static_cast<std::size_t>(count));
  EXPECT_EQ(first_blocks.size(), static_cast<std::size_t>(count));
  EXPECT_EQ(base_info(base).high_msg, count);
}

TEST_F(BaseLockTest, InTheMiddleOfABatchTheLockIsWaitedForWhateverTheRunsWait) {
  MessageBase& base = open_base();
  base.lock_wait_seconds = 0;  // a run that does not wait for the lock to begin
  BaseLockHold hold(base);
  // An editor that gets the lock at the batch's first gap and keeps it for
  // a while, as a slow save would.
  const std::string info = path("BASE/MSGINFO.BBS");
  const std::string marker = path("BASE/EDITOR.HAD");
  const pid_t editor = fork();
  if (editor == 0) {
    const int fd = ::open(info.c_str(), O_RDWR);
    struct flock lock = editor_lock(F_WRLCK);
    if (fd < 0 || fcntl(fd, F_SETLKW, &lock) != 0) _exit(2);
    const int had = ::open(marker.c_str(), O_CREAT | O_WRONLY, 0644);
    usleep(300 * 1000);
    _exit(had >= 0 ? 0 : 3);
  }
  std::optional<int> ended;
  for (int round = 0; round < 20 && !std::filesystem::exists(marker); ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    ended = exit_code_of([&] { base_make_way(base); });
    if (ended) break;
  }
  EXPECT_EQ(ended, std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(marker));
  EXPECT_TRUE(base_locked(base));
  EXPECT_EQ(wait_for(editor, std::chrono::milliseconds(2000)), 0);
}

TEST_F(BaseLockTest, AnEditorThatAsksByMbunlockNowGetsItsTurnAtOnce) {
  MessageBase& base = open_base();
  BaseLockHold hold(base);
  const pid_t editor = start_saving_editor("BASE\\", path("BASE/MSGINFO.BBS"), true);
  write("BASE/MBUNLOCK.NOW", "");
  // Held for less than a batch's turn, but asked for: the lock goes to the
  // editor and comes back once the editor has saved.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  const auto start = std::chrono::steady_clock::now();
  base_make_way(base);
  // Back as soon as the editor has saved, not after the longest wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(800));
  EXPECT_EQ(wait_for(editor, std::chrono::milliseconds(2000)), 0);
  EXPECT_TRUE(base_locked(base));
  EXPECT_EQ(base_count(base), 1);  // read afresh: the editor's message is seen
}

}  // namespace
