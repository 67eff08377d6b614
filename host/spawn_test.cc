#include "host/spawn.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/console.h"
#include "host/error.h"
#include "testing/test_support.h"

namespace {

using testing_support::read_file;
using testing_support::ScopedCurrentDir;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;

constexpr const char* kShell = "/bin/sh";

// Writes a shell script that records `tag` into the file named by its first
// argument.
void write_tool(const std::string& path, const std::string& tag, bool executable = true) {
  write_file(path, "#!/bin/sh\necho " + tag + " > \"$1\"\n");
  chmod(path.c_str(), executable ? 0755 : 0644);
}

TEST(Spawn, ReportsTheExitStatus) {
  for (int status : {0, 1, 3, 5, 255}) {
    host::SpawnResult r = host::run_program(kShell, {"-c", "exit " + std::to_string(status)});
    EXPECT_TRUE(r.started) << status;
    EXPECT_FALSE(r.signalled) << status;
    EXPECT_EQ(r.exit_status, status);
  }
}

TEST(Spawn, ReportsAProgramEndedByASignal) {
  for (const char* sig : {"KILL", "TERM", "SEGV"}) {
    host::SpawnResult r = host::run_program(kShell, {"-c", std::string("kill -") + sig + " $$"});
    EXPECT_TRUE(r.started) << sig;
    EXPECT_TRUE(r.signalled) << sig;
  }
}

TEST(Spawn, ArgumentsArriveExactlyAsGiven) {
  TempDir tmp;
  std::string out = tmp / "argv with blank.txt";
  const std::vector<std::string> args = {"two words", "", "  lead and trail  ", "*", "$HOME", "a\"b'c"};
  std::vector<std::string> argv = {"-c", "printf '[%s]\\n' \"$@\" > \"$0\"", out};
  argv.insert(argv.end(), args.begin(), args.end());
  host::SpawnResult r = host::run_program(kShell, argv);
  ASSERT_TRUE(r.started) << r.error_text;
  EXPECT_EQ(r.exit_status, 0);
  std::string expected;
  for (const std::string& a : args) expected += "[" + a + "]\n";
  EXPECT_EQ(read_file(out), expected);
}

TEST(Spawn, ProgramThatCannotBeStartedFails) {
  TempDir tmp;
  write_tool(tmp / "plain.sh", "x", /*executable=*/false);
  ScopedEnv drive("DOS_DRIVE_K", std::nullopt);
  ScopedEnv lower_drive("DOS_DRIVE_k", std::nullopt);
  ScopedEnv path("PATH", tmp.path());
  struct Case {
    std::string program;
    int error;
  };
  const std::vector<Case> cases = {
      {"mirlet-no-such-program", ENOENT},
      {"plain.sh", ENOENT},  // on PATH but not executable
      {tmp / "no-such-program", ENOENT},
      {tmp.path() + "\\NOPE\\ARC.EXE", ENOENT},
      {"K:\\BIN\\ZIP", ENOENT},
      {"K:ZIP", ENOENT},
      {tmp / "plain.sh", EACCES},  // a path is started as it is
      {tmp.path(), EACCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    host::set_last_error(0);
    host::SpawnResult r = host::run_program(c.program, {"arg"});
    EXPECT_FALSE(r.started);
    EXPECT_EQ(r.error_text, std::strerror(c.error));
    EXPECT_EQ(host::last_error(), c.error);
  }
  EXPECT_EQ(host::run_program("mirlet-no-such-program", {}).error_text, "No such file or directory");
}

// Two directories to put on PATH, and a file for the tools to write to.
class SpawnPathTest : public ::testing::Test {
 protected:
  SpawnPathTest() {
    std::filesystem::create_directories(tmp_ / "first");
    std::filesystem::create_directories(tmp_ / "second");
  }

  // Runs `program` with the marker file as its argument and returns what it
  // wrote there.
  std::string run(const std::string& program) {
    std::filesystem::remove(marker_);
    host::SpawnResult r = host::run_program(program, {marker_});
    if (!r.started) return "not started: " + r.error_text;
    if (r.signalled || r.exit_status != 0) return "failed";
    return read_file(marker_).value_or("no marker");
  }

  TempDir tmp_;
  std::string marker_ = tmp_ / "marker";
  ScopedEnv drive_{"DOS_DRIVE_T", tmp_.path()};
};

TEST_F(SpawnPathTest, PathLookupMatchesCaseInsensitively) {
  write_tool(tmp_ / "second/MyTool", "second");
  ScopedEnv path("PATH", tmp_ / "first" + ":" + tmp_ / "second" + ":/bin:/usr/bin");
  EXPECT_EQ(run("mytool"), "second\n");
  EXPECT_EQ(run("MYTOOL"), "second\n");
  EXPECT_EQ(run("MyTool"), "second\n");
}

TEST_F(SpawnPathTest, FirstExecutableRegularFileOnPathWins) {
  struct Case {
    const char* label;
    std::string setup;  // what "first" holds under the name mytool
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"executable in first", "exec", "first\n"},
      {"not executable in first", "plain", "second\n"},
      {"directory in first", "dir", "second\n"},
      {"nothing in first", "none", "second\n"},
  };
  write_tool(tmp_ / "second/MYTOOL", "second");
  ScopedEnv path("PATH", tmp_ / "first" + ":" + tmp_ / "second");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(tmp_ / "first/mytool");
    if (c.setup == "exec") write_tool(tmp_ / "first/mytool", "first");
    if (c.setup == "plain") write_tool(tmp_ / "first/mytool", "first", /*executable=*/false);
    if (c.setup == "dir") std::filesystem::create_directory(tmp_ / "first/mytool");
    EXPECT_EQ(run("MyTool"), c.expected);
  }
}

TEST_F(SpawnPathTest, EmptyPathEntryMeansTheCurrentDirectory) {
  write_tool(tmp_ / "first/Arc", "here");
  ScopedCurrentDir cwd(tmp_ / "first");
  {
    ScopedEnv path("PATH", "/mirlet-nonexistent:");
    EXPECT_EQ(run("ARC"), "here\n");
  }
  ScopedEnv path("PATH", "/mirlet-nonexistent");
  EXPECT_EQ(run("ARC"), "not started: No such file or directory");
}

TEST_F(SpawnPathTest, NamesWithASeparatorOrDriveArePaths) {
  write_tool(tmp_ / "second/Zip", "path");
  write_tool(tmp_ / "first/zip", "on path");
  ScopedEnv path("PATH", tmp_ / "first");
  ScopedCurrentDir cwd(tmp_.path());
  EXPECT_EQ(run("SECOND\\ZIP"), "path\n");
  EXPECT_EQ(run("second/zip"), "path\n");
  EXPECT_EQ(run("T:\\SECOND\\ZIP"), "path\n");
  EXPECT_EQ(run("zip"), "on path\n");
}

TEST_F(SpawnPathTest, FindProgramNamesWhatRunProgramWouldStart) {
  write_tool(tmp_ / "second/Arc", "arc");
  write_tool(tmp_ / "first/plain", "plain", /*executable=*/false);
  std::filesystem::create_directory(tmp_ / "first/dir");
  ScopedEnv path("PATH", tmp_ / "first" + ":" + tmp_ / "second");
  const struct {
    const char* program;
    std::string found;  // empty: none
  } cases[] = {
      {"arc", tmp_ / "second/Arc"},
      {"ARC", tmp_ / "second/Arc"},
      {"T:\\SECOND\\ARC", tmp_ / "second/Arc"},
      {"plain", ""},  // not executable
      {"T:\\FIRST\\PLAIN", ""},
      {"dir", ""},
      {"nothing", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host::find_program(c.program).value_or(""), c.found) << c.program;
    // What it finds is what starts.
    EXPECT_EQ(run(c.program) == "arc\n", !c.found.empty()) << c.program;
  }
}

TEST(Spawn, ConsoleIsFlushedBeforeTheChildWrites) {
  TempDir tmp;
  std::string capture = tmp / "stdout";
  std::fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  FILE* file = std::fopen(capture.c_str(), "w");
  ASSERT_NE(file, nullptr);
  dup2(fileno(file), STDOUT_FILENO);
  host::write_stdout("parent ");  // no line end: held even when line buffered
  host::SpawnResult r = host::run_program(kShell, {"-c", "echo child"});
  host::flush_console();
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::fclose(file);
  ASSERT_TRUE(r.started);
  EXPECT_EQ(read_file(capture), "parent child\n");
}

}  // namespace
