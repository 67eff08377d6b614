// What a failure is told with: the error and the file or directory it was on,
// for as long as it is the host's latest word.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "host/error.h"
#include "host/fault.h"
#include "host/file.h"
#include "host/folder.h"
#include "host/path.h"
#include "testing/test_support.h"

namespace {

using host::OpenMode;
using testing_support::ScopedCurrentDir;
using testing_support::TempDir;
using testing_support::write_file;

class FailurePathTest : public ::testing::Test {
 protected:
  FailurePathTest() { host::clear_faults(); }
  ~FailurePathTest() override { host::clear_faults(); }

  TempDir tmp_;
  ScopedCurrentDir cwd_{tmp_.path()};
};

bool fails_writing(std::string_view dos_path) {
  std::optional<host::File> file = host::open_file(dos_path, OpenMode::read_write);
  if (!file) return false;
  host::inject_fault(host::FaultOp::write, ENOSPC);
  const bool written = file->write("x", 1);
  host::clear_faults();
  return !written;
}

TEST_F(FailurePathTest, TheFailureNamesWhatItWasOnWhileItIsTheLatestWord) {
  write_file("Mixed.dat", "abc");
  write_file("taken.txt", "t");
  std::filesystem::create_directory("Out");
  struct Case {
    const char* what;
    std::function<void()> work;
    std::optional<std::string> path;  // what latest_failed_path tells
    int error;
  } cases[] = {
      {"an open of a missing file names it as written",
       [] { EXPECT_FALSE(host::open_file("NOPE.DAT", OpenMode::read)); }, "NOPE.DAT", ENOENT},
      {"a missing directory on the way: the path as written",
       [] { EXPECT_FALSE(host::open_file("NO\\SUCH\\A.DAT", OpenMode::create)); }, "NO\\SUCH\\A.DAT", ENOENT},
      {"a write that fails names the file as it is spelt on disk",
       [] { EXPECT_TRUE(fails_writing("MIXED.DAT")); }, "./Mixed.dat", ENOSPC},
      {"a rename onto another file names the target",
       [] { EXPECT_FALSE(host::rename_file("MIXED.DAT", "TAKEN.TXT")); }, "./taken.txt", EEXIST},
      {"a file made in a folder names the folder and the file",
       [] {
         std::optional<host::Folder> out = host::open_folder("OUT");
         ASSERT_TRUE(out);
         host::inject_fault(host::FaultOp::create, EACCES);
         EXPECT_FALSE(host::create_in(*out, "1.MSG"));
         host::clear_faults();
       },
       "./Out/1.msg", EACCES},
      {"finding the path to show does not count as an operation",
       [] {
         EXPECT_FALSE(host::open_file("NOPE.DAT", OpenMode::read));
         EXPECT_TRUE(host::host_path_of("MIXED.DAT"));
         EXPECT_FALSE(host::host_path_of("ALSO\\MISSING"));
       },
       "NOPE.DAT", ENOENT},
      {"an operation that succeeds after the failure leaves it untold",
       [] {
         EXPECT_FALSE(host::open_file("NOPE.DAT", OpenMode::read));
         EXPECT_TRUE(host::open_file("MIXED.DAT", OpenMode::read));
       },
       std::nullopt, ENOENT},
      {"a failed look for a name, no operation on a file, names nothing",
       [] {
         EXPECT_FALSE(host::open_file("NOPE.DAT", OpenMode::read));
         EXPECT_FALSE(host::resolve_existing("GONE.DAT"));
       },
       std::nullopt, ENOENT},
      {"operations put back with the record do not count",
       [] {
         EXPECT_FALSE(host::open_file("NOPE.DAT", OpenMode::read));
         const host::FailureRecord failure = host::last_failure();
         EXPECT_TRUE(host::open_file("MIXED.DAT", OpenMode::read));
         host::restore_last_failure(failure);
       },
       "NOPE.DAT", ENOENT},
      {"a record put back that was no longer the latest stays untold",
       [] {
         EXPECT_FALSE(host::open_file("NOPE.DAT", OpenMode::read));
         EXPECT_TRUE(host::open_file("MIXED.DAT", OpenMode::read));
         const host::FailureRecord failure = host::last_failure();
         EXPECT_FALSE(host::open_file("OTHER.DAT", OpenMode::read));
         host::restore_last_failure(failure);
       },
       std::nullopt, ENOENT},
  };
  for (const Case& c : cases) {
    c.work();
    EXPECT_EQ(host::latest_failed_path(), c.path) << c.what;
    EXPECT_EQ(host::last_error(), c.error) << c.what;
  }
}

TEST_F(FailurePathTest, AFileHeldInMemoryNamesNothing) {
  host::File file = host::File::in_memory();
  EXPECT_FALSE(file.write_at(std::uint64_t{1} << 62, "x", 1));
  EXPECT_EQ(host::last_error(), EFBIG);
  EXPECT_EQ(host::latest_failed_path(), std::nullopt);
}

}  // namespace
