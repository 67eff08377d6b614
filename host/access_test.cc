#include "host/access.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/test_support.h"

namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;

// A directory with a file, a subdirectory, a link to each and a FIFO, found
// through drive T:.
class AccessTest : public ::testing::Test {
 protected:
  AccessTest() {
    write_file(tmp_ / "Base/Point.Log", "log\n");
    std::filesystem::create_symlink(tmp_ / "Base", tmp_ / "link-to-dir");
    std::filesystem::create_symlink(tmp_ / "Base/Point.Log", tmp_ / "link-to-file");
    mkfifo((tmp_ / "fifo").c_str(), 0644);
  }
  TempDir tmp_;
  ScopedEnv drive_{"DOS_DRIVE_T", tmp_.path()};
};

TEST_F(AccessTest, WhatAPathNames) {
  const struct {
    const char* path;
    host::PathKind kind;
  } cases[] = {
      {"T:\\BASE\\", host::PathKind::directory},
      {"T:\\base", host::PathKind::directory},
      {"T:\\BASE\\POINT.LOG", host::PathKind::regular},
      {"T:\\LINK-TO-DIR", host::PathKind::directory},
      {"T:\\LINK-TO-FILE", host::PathKind::regular},
      {"T:\\FIFO", host::PathKind::other},
      {"T:\\NOWHERE", host::PathKind::missing},
      {"T:\\BASE\\POINT.LOG\\X", host::PathKind::missing},
      {"Q:\\BASE", host::PathKind::missing},  // a drive without its variable
  };
  for (const auto& c : cases) EXPECT_EQ(host::path_kind(c.path), c.kind) << c.path;
}

TEST_F(AccessTest, WhatMayBeWrittenAndAppendedTo) {
  const struct {
    const char* path;
    bool directory;  // may_write_directory
    bool append;     // may_append_file
  } cases[] = {
      {"T:\\BASE\\", true, false},        {"T:\\LINK-TO-DIR", true, false},       {"T:\\BASE\\POINT.LOG", false, true},
      {"T:\\BASE\\NEW.LOG", false, true},  // created in a directory that may be written
      {"T:\\LINK-TO-FILE", false, true},  {"T:\\NOWHERE\\NEW.LOG", false, false}, {"T:\\FIFO", false, false},
      {"Q:\\NEW.LOG", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host::may_write_directory(c.path), c.directory) << c.path;
    EXPECT_EQ(host::may_append_file(c.path), c.append) << c.path;
  }
  // Nothing was created by asking.
  EXPECT_FALSE(testing_support::file_exists(tmp_ / "Base/new.log"));
  EXPECT_FALSE(testing_support::file_exists(tmp_ / "Base/NEW.LOG"));
}

TEST_F(AccessTest, PermissionsOfTheFileAndItsDirectoryCount) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write whatever its permission bits say";
  chmod((tmp_ / "Base/Point.Log").c_str(), 0444);
  EXPECT_FALSE(host::may_append_file("T:\\BASE\\POINT.LOG"));
  chmod((tmp_ / "Base").c_str(), 0555);
  EXPECT_FALSE(host::may_write_directory("T:\\BASE"));
  EXPECT_FALSE(host::may_append_file("T:\\BASE\\NEW.LOG"));
  chmod((tmp_ / "Base").c_str(), 0755);
}

}  // namespace
