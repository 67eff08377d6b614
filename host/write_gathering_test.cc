#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "host/error.h"
#include "host/fault.h"
#include "host/file.h"
#include "host/lock.h"
#include "testing/test_support.h"

namespace {

using host::OpenMode;
using testing_support::read_file;
using testing_support::ScopedCurrentDir;
using testing_support::TempDir;

// Three files joined to one gathering, in the order A, B, C, as the message
// base joins its record files.
class WriteGatheringTest : public ::testing::Test {
 protected:
  explicit WriteGatheringTest(std::size_t capacity = 1024) : gathering_(std::make_shared<host::WriteGathering>(capacity)) {
    host::clear_faults();
    for (const char* name : {"A.DAT", "B.DAT", "C.DAT"}) {
      std::optional<host::File> file = host::open_file(name, OpenMode::read_write_create);
      EXPECT_TRUE(file);
      file->gather_into(gathering_);
      files_.push_back(std::move(*file));
    }
    host::clear_faults();  // the count of changing calls starts after the creates
  }
  ~WriteGatheringTest() override { host::clear_faults(); }

  bool put(std::size_t file, std::uint64_t offset, const std::string& bytes) {
    return files_[file].write_at(offset, bytes.data(), bytes.size());
  }
  // The file as on disk (created in lower case).
  static std::string on_disk(const char* name) {
    std::string lower(name);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return read_file(lower).value_or("<none>");
  }

  TempDir tmp_;
  ScopedCurrentDir cwd_{tmp_.path()};
  std::shared_ptr<host::WriteGathering> gathering_;
  std::vector<host::File> files_;
};

TEST_F(WriteGatheringTest, WritesThatFollowOnAreHeldAndGoOutAsOneWriteAFile) {
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(put(0, i * 4, "aaaa"));
    ASSERT_TRUE(put(1, 0, "info" + std::to_string(i % 10)));  // rewritten in place, as the info record
    ASSERT_TRUE(put(2, i * 2, "cc"));
  }
  EXPECT_EQ(on_disk("A.DAT"), "");
  EXPECT_EQ(host::changing_calls(), 0u);
  ASSERT_TRUE(files_[0].flush());
  EXPECT_EQ(host::changing_calls(), 3u);
  EXPECT_EQ(on_disk("A.DAT"), std::string(200, 'a'));
  EXPECT_EQ(on_disk("B.DAT"), "info9");
  EXPECT_EQ(on_disk("C.DAT"), std::string(100, 'c'));
}

// Every other use of any joined file writes out what all of them hold
// first, so that it sees (and the disk gets) what was written before it.
TEST_F(WriteGatheringTest, AnyOtherUseOfAnyJoinedFileWritesOutWhatIsHeldFirst) {
  struct Case {
    const char* what;
    bool (*use)(std::vector<host::File>&);
  };
  const Case cases[] = {
      {"a read of another file",
       [](std::vector<host::File>& f) {
         char c;
         return f[2].read_at(0, &c, 1).has_value();
       }},
      {"the length", [](std::vector<host::File>& f) { return f[1].length() == 3u; }},
      {"a sync", [](std::vector<host::File>& f) { return f[0].sync(); }},
      {"a cut", [](std::vector<host::File>& f) { return f[2].truncate(0); }},
      {"a hint to write back", [](std::vector<host::File>& f) { return f[0].start_writeback(0, 0); }},
      {"a seek", [](std::vector<host::File>& f) { return f[1].seek_end().has_value(); }},
      {"a look at its stamp", [](std::vector<host::File>& f) { return f[0].stamp().has_value(); }},
      {"an unlock", [](std::vector<host::File>& f) { return host::unlock_record(f[1], 407, 1); }},
      {"a write elsewhere", [](std::vector<host::File>& f) { return f[0].write_at(100, "z", 1); }},
      {"a close", [](std::vector<host::File>& f) { return f[2].close(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (host::File& f : files_) ASSERT_TRUE(f.truncate(0));
    ASSERT_TRUE(put(0, 0, "one"));
    ASSERT_TRUE(put(1, 0, "two"));
    ASSERT_EQ(on_disk("A.DAT"), "");
    ASSERT_TRUE(c.use(files_));
    EXPECT_EQ(on_disk("A.DAT").substr(0, 3), "one");
    EXPECT_EQ(on_disk("B.DAT"), "two");
    if (!files_[2].is_open()) {
      std::optional<host::File> reopened = host::open_file("C.DAT", OpenMode::read_write);
      ASSERT_TRUE(reopened);
      reopened->gather_into(gathering_);
      files_[2] = std::move(*reopened);
    }
  }
}

TEST_F(WriteGatheringTest, AFileDestroyedWithoutACloseStillWritesWhatWasHeld) {
  ASSERT_TRUE(put(0, 0, "kept"));
  ASSERT_TRUE(put(2, 0, "also"));
  files_.clear();
  EXPECT_EQ(on_disk("A.DAT"), "kept");
  EXPECT_EQ(on_disk("C.DAT"), "also");
}

// Any mix of writes ends up on disk as the same writes made one by one.
TEST_F(WriteGatheringTest, TheFilesEndAsTheSameWritesMadeOneByOneWouldLeaveThem) {
  std::mt19937 random(7);
  std::vector<std::string> expected(3);
  std::uint64_t ends[3] = {0, 0, 0};
  for (int i = 0; i < 2000; ++i) {
    const std::size_t file = random() % 3;
    const std::size_t n = 1 + random() % 300;
    // Mostly appends, some rewrites of what is there, some jumps ahead.
    std::uint64_t offset = ends[file];
    const unsigned pick = random() % 10;
    if (pick < 2 && ends[file] > 0) offset = random() % ends[file];
    if (pick == 9) offset = ends[file] + random() % 50;
    const std::string bytes(n, static_cast<char>('a' + random() % 26));
    ASSERT_TRUE(put(file, offset, bytes));
    std::string& e = expected[file];
    if (e.size() < offset + n) e.resize(offset + n, '\0');
    e.replace(offset, n, bytes);
    ends[file] = std::max<std::uint64_t>(ends[file], offset + n);
  }
  for (host::File& f : files_) ASSERT_TRUE(f.close());
  EXPECT_EQ(on_disk("A.DAT"), expected[0]);
  EXPECT_EQ(on_disk("B.DAT"), expected[1]);
  EXPECT_EQ(on_disk("C.DAT"), expected[2]);
}

// A failed write drops what was gathered after it (it could otherwise reach
// the disk before what failed), and every later use of the files fails with
// the same error: no caller may take the dropped bytes for written.
TEST_F(WriteGatheringTest, AFailedWriteDropsWhatFollowsAndFailsEveryLaterUse) {
  ASSERT_TRUE(put(0, 0, "first"));
  ASSERT_TRUE(put(1, 0, "second"));
  ASSERT_TRUE(put(2, 0, "third"));
  host::fail_changing_call(2, EIO);
  EXPECT_FALSE(files_[0].flush());
  EXPECT_EQ(host::last_error(), EIO);
  EXPECT_EQ(on_disk("A.DAT"), "first");
  EXPECT_EQ(on_disk("B.DAT"), "");
  EXPECT_EQ(on_disk("C.DAT"), "");
  host::clear_faults();
  host::set_last_error(0);
  EXPECT_FALSE(files_[2].sync());
  EXPECT_EQ(host::last_error(), EIO);
  EXPECT_FALSE(put(0, 5, "more"));
  char c;
  EXPECT_FALSE(files_[1].read_at(0, &c, 1));
  EXPECT_FALSE(files_[0].close());
  EXPECT_EQ(on_disk("A.DAT"), "first");
}

class SmallGatheringTest : public WriteGatheringTest {
 protected:
  SmallGatheringTest() : WriteGatheringTest(10) {}
};

// Past the capacity everything held is written, in the files' order, and a
// write larger than the capacity goes straight to its file after it.
TEST_F(SmallGatheringTest, PastItsCapacityItWritesOutAllItHolds) {
  ASSERT_TRUE(put(0, 0, "aaaa"));
  ASSERT_TRUE(put(1, 0, "bbbb"));
  EXPECT_EQ(on_disk("A.DAT"), "");
  ASSERT_TRUE(put(2, 0, "cccc"));
  EXPECT_EQ(on_disk("A.DAT"), "aaaa");
  EXPECT_EQ(on_disk("B.DAT"), "bbbb");
  EXPECT_EQ(on_disk("C.DAT"), "");
  ASSERT_TRUE(put(1, 4, "a run longer than ten"));
  EXPECT_EQ(on_disk("B.DAT"), "bbbba run longer than ten");
  EXPECT_EQ(on_disk("C.DAT"), "cccc");
}

TEST(WriteGatheringMemoryTest, AFileHeldInMemoryIsNotJoined) {
  auto gathering = std::make_shared<host::WriteGathering>(1024);
  host::File file = host::File::in_memory();
  file.gather_into(gathering);
  ASSERT_TRUE(file.write_at(0, "now", 3));
  EXPECT_EQ(file.memory_bytes()->size(), 3u);
}

}  // namespace
