#include "host/file.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/dir.h"
#include "host/error.h"
#include "host/fault.h"
#include "testing/test_support.h"

namespace {

using host::OpenMode;
using testing_support::file_exists;
using testing_support::list_dir;
using testing_support::read_file;
using testing_support::ScopedCurrentDir;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;

// Every file below `root` as "relative/path=contents", sorted.
std::vector<std::string> tree(const std::string& root) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::string rel = std::filesystem::relative(e.path(), root).string();
    out.push_back(rel + "=" + read_file(e.path().string()).value_or("?"));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string read_all(host::File& f, std::size_t n) {
  std::string s(n, '\0');
  std::optional<std::size_t> got = f.read(s.data(), n);
  if (!got) return "<error>";
  s.resize(*got);
  return s;
}

// Runs each test in a fresh current directory with the default name case.
class FileTest : public ::testing::Test {
 protected:
  FileTest() { host::set_last_error(0); }

  TempDir tmp_;
  ScopedCurrentDir cwd_{tmp_.path()};
  ScopedEnv name_case_{"DOS_NAME_CASE", "upper"};  // names as formed, unless a test says otherwise
};

TEST_F(FileTest, BytesAreWrittenAndReadUnchanged) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  bytes += "\r\n\n\x1a\r";
  {
    std::optional<host::File> f = host::open_file("REC.DAT", OpenMode::create);
    ASSERT_TRUE(f.has_value());
    ASSERT_TRUE(f->write(bytes.data(), bytes.size()));
    EXPECT_TRUE(f->close());
  }
  EXPECT_EQ(read_file(tmp_ / "REC.DAT"), bytes);

  std::optional<host::File> f = host::open_file("rec.dat", OpenMode::read);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(read_all(*f, 100), bytes.substr(0, 100));
  EXPECT_EQ(read_all(*f, 1000), bytes.substr(100));  // short only at the end
  EXPECT_EQ(read_all(*f, 10), "");
}

TEST_F(FileTest, SeekLengthAndTruncate) {
  std::optional<host::File> f = host::open_file("REC.DAT", OpenMode::read_write_create);
  ASSERT_TRUE(f.has_value());
  ASSERT_TRUE(f->write("0123456789", 10));
  EXPECT_EQ(f->length(), 10u);
  ASSERT_TRUE(f->seek(4));
  ASSERT_TRUE(f->write("XY", 2));
  EXPECT_EQ(f->seek_end(), 10u);
  ASSERT_TRUE(f->write("!", 1));
  EXPECT_EQ(read_file(tmp_ / "REC.DAT"), "0123XY6789!");
  ASSERT_TRUE(f->seek(2));
  EXPECT_EQ(read_all(*f, 3), "23X");

  ASSERT_TRUE(f->truncate(3));
  EXPECT_EQ(f->length(), 3u);
  EXPECT_EQ(read_file(tmp_ / "REC.DAT"), "012");
  ASSERT_TRUE(f->truncate(6));
  EXPECT_EQ(read_file(tmp_ / "REC.DAT"), std::string("012\0\0\0", 6));

  // Writing past the end leaves zeros in between.
  ASSERT_TRUE(f->seek(8));
  ASSERT_TRUE(f->write("E", 1));
  EXPECT_EQ(f->length(), 9u);
  EXPECT_EQ(read_file(tmp_ / "REC.DAT"), std::string("012\0\0\0\0\0E", 9));
  EXPECT_TRUE(f->close());
}

TEST_F(FileTest, OpenModesCreateTruncateAndAppendAsDeclared) {
  struct Case {
    const char* label;
    OpenMode mode;
    std::optional<std::string> before;    // none: the file does not exist
    std::optional<std::string> after;     // none: the open fails with ENOENT
  };
  // Each opened file gets seek(0) and then "AB" written (read-only: read).
  const std::vector<Case> cases = {
      {"read existing", OpenMode::read, "old", "old"},
      {"read missing", OpenMode::read, std::nullopt, std::nullopt},
      {"read_write existing", OpenMode::read_write, "old", "ABd"},
      {"read_write missing", OpenMode::read_write, std::nullopt, std::nullopt},
      {"read_write_create existing", OpenMode::read_write_create, "old", "ABd"},
      {"read_write_create missing", OpenMode::read_write_create, std::nullopt, "AB"},
      {"create existing", OpenMode::create, "old", "AB"},
      {"create missing", OpenMode::create, std::nullopt, "AB"},
      {"append existing", OpenMode::append, "old", "oldAB"},
      {"append missing", OpenMode::append, std::nullopt, "AB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    ScopedCurrentDir cwd(dir.path());
    if (c.before) write_file(dir / "DATA.BIN", *c.before);
    host::set_last_error(0);
    std::optional<host::File> f = host::open_file("DATA.BIN", c.mode);
    if (!c.after) {
      EXPECT_FALSE(f.has_value());
      EXPECT_EQ(host::last_error(), ENOENT);
      EXPECT_EQ(host::last_error_text(), "No such file or directory");
      EXPECT_FALSE(file_exists(dir / "DATA.BIN"));
      continue;
    }
    ASSERT_TRUE(f.has_value());
    ASSERT_TRUE(f->seek(0));
    if (c.mode == OpenMode::read) {
      EXPECT_EQ(read_all(*f, 100), *c.after);
      EXPECT_FALSE(f->write("AB", 2));
      EXPECT_EQ(host::last_error(), EBADF);
    } else {
      EXPECT_TRUE(f->write("AB", 2));
    }
    EXPECT_TRUE(f->close());
    EXPECT_EQ(read_file(dir / "DATA.BIN"), *c.after);
  }
}

TEST_F(FileTest, CreatedFilesGetTheirNameInLowerCaseOrAsFormed) {
  struct Case {
    std::string dos_path;
    std::optional<std::string> name_case;
    std::string expected_name;  // in the directory Base
  };
  const std::vector<Case> cases = {
      {"BASE\\MSGHDR.BBS", std::nullopt, "msghdr.bbs"},
      {"base\\12.MSG", std::nullopt, "12.msg"},
      {"Base\\BADPASSW.001", std::nullopt, "badpassw.001"},
      {"BASE\\00000000.MO0", std::nullopt, "00000000.mo0"},
      {"BASE\\MSGHDR.BBS", "lower", "msghdr.bbs"},
      {"BASE\\00000000.MO0", "LOWER", "00000000.mo0"},
      {"BASE\\12.MSG", "upper", "12.MSG"},
      {"BASE\\12.MSG", "Upper", "12.MSG"},
      {"BASE\\MSGHDR.BBS", "", "msghdr.bbs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dos_path + " DOS_NAME_CASE=" + c.name_case.value_or("(unset)"));
    TempDir dir;
    std::filesystem::create_directory(dir / "Base");
    ScopedCurrentDir cwd(dir.path());
    ScopedEnv name_case("DOS_NAME_CASE", c.name_case);
    std::optional<host::File> f = host::open_file(c.dos_path, OpenMode::create);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"Base"});
    EXPECT_EQ(list_dir(dir / "Base"), std::vector<std::string>{c.expected_name});
  }
}

TEST_F(FileTest, ExistingFileInAnotherCaseIsReusedNotDuplicated) {
  for (OpenMode mode : {OpenMode::create, OpenMode::append, OpenMode::read_write_create}) {
    for (const std::optional<std::string>& name_case : {std::optional<std::string>(), std::optional<std::string>("lower")}) {
      SCOPED_TRACE(static_cast<int>(mode));
      SCOPED_TRACE(name_case.value_or("(unset)"));
      TempDir dir;
      ScopedCurrentDir cwd(dir.path());
      ScopedEnv env("DOS_NAME_CASE", name_case);
      write_file(dir / "MsgHdr.Bbs", "old");
      std::optional<host::File> f = host::open_file("MSGHDR.BBS", mode);
      ASSERT_TRUE(f.has_value());
      ASSERT_TRUE(f->write("new", 3));
      ASSERT_TRUE(f->close());
      EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"MsgHdr.Bbs"});
      EXPECT_NE(read_file(dir / "MsgHdr.Bbs")->find("new"), std::string::npos);
    }
  }
}

// A link as the last component is refused in every mode: the file it leads
// to is neither read nor written, nor created when the link leads nowhere.
// Only a caller that asks follows it (a file the user names); links among
// the directories on the way are followed.
TEST_F(FileTest, ALinkIsNotFollowedUnlessTheCallerAsks) {
  write_file(tmp_ / "outside.txt", "outside");
  write_file(tmp_ / "Real/DATA.BIN", "real");
  std::filesystem::create_directory(tmp_ / "Net");
  std::filesystem::create_symlink(tmp_ / "outside.txt", tmp_ / "Net/1.MSG");
  std::filesystem::create_symlink(tmp_ / "nowhere.txt", tmp_ / "Net/2.MSG");
  std::filesystem::create_directory_symlink(tmp_ / "Real", tmp_ / "Linked");
  for (OpenMode mode : {OpenMode::read, OpenMode::read_write, OpenMode::read_write_create, OpenMode::create,
                        OpenMode::append, OpenMode::create_new}) {
    for (const char* path : {"NET\\1.MSG", "net\\1.msg", "NET\\2.MSG"}) {
      SCOPED_TRACE(std::string(path) + " mode " + std::to_string(static_cast<int>(mode)));
      host::set_last_error(0);
      EXPECT_FALSE(host::open_file(path, mode).has_value());
      EXPECT_EQ(host::last_error(), mode == OpenMode::create_new ? EEXIST : ELOOP);
    }
  }
  EXPECT_FALSE(host::file_length("NET\\1.MSG").has_value());
  EXPECT_EQ(host::last_error(), ELOOP);
  EXPECT_EQ(read_file(tmp_ / "outside.txt"), "outside");
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "nowhere.txt"));

  std::optional<host::File> followed = host::open_file("NET\\1.MSG", OpenMode::read, host::Links::follow);
  ASSERT_TRUE(followed.has_value());
  EXPECT_EQ(read_all(*followed, 64), "outside");
  std::optional<host::File> through = host::open_file("LINKED\\DATA.BIN", OpenMode::read);
  ASSERT_TRUE(through.has_value());
  EXPECT_EQ(read_all(*through, 64), "real");
}

TEST_F(FileTest, DirectoriesCannotBeOpened) {
  std::filesystem::create_directory(tmp_ / "Sub");
  struct Case {
    const char* dos_path;
    OpenMode mode;
  };
  const std::vector<Case> cases = {
      {"SUB", OpenMode::read},
      {"sub\\", OpenMode::read},
      {"", OpenMode::read},
      {"SUB", OpenMode::read_write},
      {"SUB", OpenMode::read_write_create},
      {"SUB", OpenMode::create},
      {"SUB", OpenMode::append},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dos_path) + " mode " + std::to_string(static_cast<int>(c.mode)));
    host::set_last_error(0);
    EXPECT_FALSE(host::open_file(c.dos_path, c.mode).has_value());
    EXPECT_EQ(host::last_error(), EISDIR);
  }
  EXPECT_TRUE(std::filesystem::is_directory(tmp_ / "Sub"));
}

TEST_F(FileTest, DeleteFindsTheFileInAnyCase) {
  write_file(tmp_ / "Out/Gone.Dat", "x");
  write_file(tmp_ / "Out/Kept.Dat", "y");
  EXPECT_TRUE(host::delete_file("OUT\\GONE.DAT"));
  EXPECT_EQ(list_dir(tmp_ / "Out"), std::vector<std::string>{"Kept.Dat"});

  host::set_last_error(0);
  EXPECT_FALSE(host::delete_file("OUT\\GONE.DAT"));
  EXPECT_EQ(host::last_error(), ENOENT);

  host::set_last_error(0);
  EXPECT_FALSE(host::delete_file("OUT"));
  EXPECT_NE(host::last_error(), 0);
  EXPECT_TRUE(std::filesystem::is_directory(tmp_ / "Out"));
}

TEST_F(FileTest, RenameMovesAndNeverReplaces) {
  struct Case {
    const char* label;
    std::map<std::string, std::string> before;
    std::string from;
    std::string to;
    std::optional<std::string> name_case;
    int expected_error;  // 0: succeeds
    std::vector<std::string> after;
  };
  const std::vector<Case> cases = {
      {"same directory", {{"a.pkt", "A"}}, "A.PKT", "B.PKT", "upper", 0, {"B.PKT=A"}},
      {"other directory", {{"a.pkt", "A"}, {"Out/x", "X"}}, "A.PKT", "out\\C.PKT", "upper", 0,
       {"Out/C.PKT=A", "Out/x=X"}},
      {"lower case", {{"In/a.pkt", "A"}}, "IN\\A.PKT", "IN\\BAD.PKT", "lower", 0, {"In/bad.pkt=A"}},
      {"target in another case", {{"a.pkt", "A"}, {"b.pkt", "B"}}, "A.PKT", "B.PKT", "upper", EEXIST,
       {"a.pkt=A", "b.pkt=B"}},
      {"target in the same case", {{"A.PKT", "A"}, {"B.PKT", "B"}}, "A.PKT", "B.PKT", "upper", EEXIST,
       {"A.PKT=A", "B.PKT=B"}},
      {"target under lower case", {{"a.pkt", "A"}, {"B.PKT", "B"}}, "A.PKT", "B.PKT", "lower", EEXIST,
       {"B.PKT=B", "a.pkt=A"}},
      {"missing source", {{"b.pkt", "B"}}, "A.PKT", "C.PKT", "upper", ENOENT, {"b.pkt=B"}},
      {"missing target directory", {{"a.pkt", "A"}}, "A.PKT", "NOPE\\A.PKT", "upper", ENOENT,
       {"a.pkt=A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    ScopedCurrentDir cwd(dir.path());
    ScopedEnv name_case("DOS_NAME_CASE", c.name_case);
    for (const auto& [name, contents] : c.before) write_file(dir / name, contents);
    host::set_last_error(0);
    EXPECT_EQ(host::rename_file(c.from, c.to), c.expected_error == 0);
    EXPECT_EQ(host::last_error(), c.expected_error);
    EXPECT_EQ(tree(dir.path()), c.after);
  }
}

TEST_F(FileTest, CreateNewNeverReplacesAFileInAnyCase) {
  write_file(tmp_ / "12.msg", "old");
  std::optional<host::File> taken = host::open_file("12.MSG", OpenMode::create_new);
  EXPECT_FALSE(taken.has_value());
  EXPECT_EQ(host::last_error(), EEXIST);
  std::optional<host::File> fresh = host::open_file("13.MSG", OpenMode::create_new);
  ASSERT_TRUE(fresh.has_value());
  ASSERT_TRUE(fresh->write("new", 3));
  fresh->close();
  EXPECT_EQ(tree(tmp_.path()), (std::vector<std::string>{"12.msg=old", "13.MSG=new"}));
}

TEST_F(FileTest, PositionedReadsAndWritesLeaveThePositionAlone) {
  std::optional<host::File> f = host::open_file("REC.DAT", OpenMode::read_write_create);
  ASSERT_TRUE(f.has_value());
  ASSERT_TRUE(f->write("0123456789", 10));
  ASSERT_TRUE(f->write_at(2, "ab", 2));
  ASSERT_TRUE(f->write_at(12, "yz", 2));  // beyond the end: the gap reads as zeros
  char buf[8] = {};
  EXPECT_EQ(f->read_at(8, buf, 8), std::optional<std::size_t>(6));
  EXPECT_EQ(std::string(buf, 6), std::string("89\0\0yz", 6));
  ASSERT_TRUE(f->write("!", 1));  // the position is still 10
  f->close();
  EXPECT_EQ(read_file(tmp_ / "REC.DAT"), std::string("01ab456789!\0yz", 14));
}

// Creating many files into one folder, each name first checked against the
// folder's names in any case, reads the folder once, not once per file.
TEST_F(FileTest, CreatingManyFilesReadsTheFolderOnce) {
  std::filesystem::create_directory(tmp_ / "Net");
  for (int i = 0; i < 200; ++i) write_file(tmp_ / ("Net/" + std::to_string(i) + ".msg"), "");
  const std::uint64_t before = host::directory_reads();
  for (int i = 200; i < 2200; ++i) {
    std::optional<host::File> f = host::open_file("NET\\" + std::to_string(i) + ".MSG", OpenMode::create_new);
    ASSERT_TRUE(f.has_value()) << i;
  }
  EXPECT_LE(host::directory_reads() - before, 2u);
  EXPECT_EQ(list_dir(tmp_ / "Net").size(), 2200u);
  // The names the run created are found in any case at once.
  EXPECT_FALSE(host::open_file("net\\2199.msg", OpenMode::create_new).has_value());
  EXPECT_EQ(host::last_error(), EEXIST);
}

// The folder names are remembered, but never in place of what the folder
// holds: files other programs add or remove, and files the run itself
// renames or deletes, are seen at once.
TEST_F(FileTest, RememberedFolderNamesFollowEveryChange) {
  write_file(tmp_ / "a.pkt", "a");
  EXPECT_TRUE(host::open_file("A.PKT", OpenMode::read).has_value());  // the folder is now read

  write_file(tmp_ / "b.pkt", "b");  // another program adds a file
  EXPECT_TRUE(host::open_file("B.PKT", OpenMode::read).has_value());

  ASSERT_TRUE(host::rename_file("A.PKT", "BADPASSW.001"));
  EXPECT_FALSE(host::open_file("A.PKT", OpenMode::read).has_value());
  EXPECT_TRUE(host::open_file("badpassw.001", OpenMode::read).has_value());

  ASSERT_TRUE(host::delete_file("B.PKT"));
  EXPECT_FALSE(host::open_file("B.PKT", OpenMode::read).has_value());
  std::optional<host::File> again = host::open_file("B.PKT", OpenMode::create_new);
  ASSERT_TRUE(again.has_value());
  again->close();
  EXPECT_EQ(tree(tmp_.path()), (std::vector<std::string>{"B.PKT=", "BADPASSW.001=a"}));

  std::filesystem::remove(tmp_ / "BADPASSW.001");  // another program removes a file
  EXPECT_FALSE(host::open_file("badpassw.001", OpenMode::read).has_value());
}

TEST_F(FileTest, ContentsAreReplacedWholeOrNotAtAll) {
  write_file(tmp_ / "LIST.BBS", "old");
  ASSERT_TRUE(host::replace_contents("LIST.$$$", "LIST.BBS", "new!", 4));
  EXPECT_EQ(tree(tmp_.path()), std::vector<std::string>{"LIST.BBS=new!"});
  // Each step failing in turn (create, write, sync, taking the old file's
  // mode and group, rename, then the sync of the directory): the old
  // contents, or after the rename the new ones whole, and nothing left
  // beside.
  for (std::uint64_t k = 1;; ++k) {
    write_file(tmp_ / "LIST.BBS", "new!");
    host::fail_changing_call(k, ENOSPC);
    const bool replaced = host::replace_contents("LIST.$$$", "LIST.BBS", "newer", 5);
    host::clear_faults();
    if (replaced) break;
    EXPECT_EQ(host::last_error(), ENOSPC) << k;
    EXPECT_EQ(tree(tmp_.path()), std::vector<std::string>{k < 6 ? "LIST.BBS=new!" : "LIST.BBS=newer"}) << k;
    ASSERT_LT(k, 10u);
  }
  EXPECT_EQ(tree(tmp_.path()), std::vector<std::string>{"LIST.BBS=newer"});
}

// A lazy replacement (a cache's) makes the same steps but the two syncs,
// and leaves the new contents whole in place as well.
TEST_F(FileTest, ALazyReplacementMakesNoSync) {
  const struct {
    host::Replace how;
    std::uint64_t syncs;
  } cases[] = {{host::Replace::written_through, 2}, {host::Replace::lazily, 0}};
  std::uint64_t calls[2] = {0, 0};
  for (std::size_t i = 0; i < 2; ++i) {
    write_file(tmp_ / "LIST.BBS", "old");
    host::clear_faults();
    ASSERT_TRUE(host::replace_contents("LIST.$$$", "LIST.BBS", "new!", 4, cases[i].how));
    calls[i] = host::changing_calls();
    EXPECT_EQ(tree(tmp_.path()), std::vector<std::string>{"LIST.BBS=new!"}) << i;
    // Failing each sync the thorough one makes: the lazy one has none to fail.
    if (cases[i].syncs == 0) {
      host::inject_fault(host::FaultOp::sync, EIO);
      EXPECT_TRUE(host::replace_contents("LIST.$$$", "LIST.BBS", "newer", 5, cases[i].how));
      host::clear_faults();
      EXPECT_EQ(tree(tmp_.path()), std::vector<std::string>{"LIST.BBS=newer"});
    }
  }
  EXPECT_EQ(calls[0], calls[1] + 2);
}

// The status of the host file `path` (st_mode 0 when it cannot be asked).
struct stat status_of(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) st.st_mode = 0;
  return st;
}

// Sets the umask for the life of the object.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

// A group that exists and is not the process's own, or none.
std::optional<gid_t> another_group() {
  std::optional<gid_t> found;
  setgrent();
  while (const group* g = getgrent()) {
    if (g->gr_gid != getegid()) {
      found = g->gr_gid;
      break;
    }
  }
  endgrent();
  return found;
}

TEST_F(FileTest, AReplacedFileKeepsItsModeAndANewOneTakesTheUmask) {
  // A umask that would narrow every mode below: a kept mode is kept whole.
  const ScopedUmask mask(077);
  for (mode_t mode : {mode_t{0664}, mode_t{0640}, mode_t{0600}, mode_t{0604}}) {
    SCOPED_TRACE(mode);
    write_file(tmp_ / "LIST.BBS", "old");
    ASSERT_EQ(chmod((tmp_ / "LIST.BBS").c_str(), mode), 0);
    ASSERT_TRUE(host::replace_contents("LIST.$$$", "list.bbs", "new", 3));
    EXPECT_EQ(status_of(tmp_ / "LIST.BBS").st_mode & 07777, mode);
    // A file renamed into the place of another takes the other's mode too.
    write_file(tmp_ / "NEXT.PKT", "next");
    ASSERT_TRUE(host::replace_file("NEXT.PKT", "LIST.BBS"));
    EXPECT_EQ(status_of(tmp_ / "LIST.BBS").st_mode & 07777, mode);
    EXPECT_EQ(tree(tmp_.path()), std::vector<std::string>{"LIST.BBS=next"});
  }
  // Without a predecessor a file has 0666 less the umask, made new or put
  // in place.
  for (mode_t mask_bits : {mode_t{002}, mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(mask_bits);
    const ScopedUmask inner(mask_bits);
    ASSERT_TRUE(host::delete_file("LIST.BBS"));
    ASSERT_TRUE(host::replace_contents("LIST.$$$", "LIST.BBS", "new", 3));
    EXPECT_EQ(status_of(tmp_ / "LIST.BBS").st_mode & 07777, 0666 & ~mask_bits);
    std::optional<host::File> made = host::open_file("NEW.PKT", OpenMode::create_new);
    ASSERT_TRUE(made.has_value());
    ASSERT_TRUE(made->close());
    EXPECT_EQ(status_of(tmp_ / "NEW.PKT").st_mode & 07777, 0666 & ~mask_bits);
    ASSERT_TRUE(host::delete_file("NEW.PKT"));
  }
}

TEST_F(FileTest, AReplacedFileKeepsItsGroupAndOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another group and owner";
  const std::optional<gid_t> group = another_group();
  if (!group) GTEST_SKIP() << "no group besides the process's own";
  const uid_t owner = 4242;  // root may give a file to any user id
  write_file(tmp_ / "ECHOMAIL.BBS", "old");
  ASSERT_EQ(chown((tmp_ / "ECHOMAIL.BBS").c_str(), owner, *group), 0);
  ASSERT_EQ(chmod((tmp_ / "ECHOMAIL.BBS").c_str(), 0664), 0);
  ASSERT_TRUE(host::replace_contents("ECHOMAIL.$$$", "ECHOMAIL.BBS", "new", 3));
  const struct stat st = status_of(tmp_ / "ECHOMAIL.BBS");
  EXPECT_EQ(st.st_gid, *group);
  EXPECT_EQ(st.st_uid, owner);
  EXPECT_EQ(st.st_mode & 07777, 0664u);
  EXPECT_EQ(tree(tmp_.path()), std::vector<std::string>{"ECHOMAIL.BBS=new"});
}

TEST_F(FileTest, AGroupTheProcessMayNotGiveLeavesTheFileInItsOwnWithNoMoreRights) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  // A child as an unprivileged user in its own group replaces files of
  // root's group 0, which it is no member of, and one of its own group.
  constexpr uid_t kUser = 65534;
  constexpr gid_t kGroup = 65534;
  ASSERT_EQ(chmod(tmp_.path().c_str(), 0777), 0);
  struct Case {
    const char* name;
    gid_t group;
    mode_t mode;
    gid_t want_group;
    mode_t want_mode;
  };
  const Case cases[] = {
      {"A.BBS", 0, 0664, kGroup, 0644},       // the group may only read, as the others
      {"B.BBS", 0, 0660, kGroup, 0600},       // the others had nothing
      {"C.BBS", 0, 0606, kGroup, 0606},       // the group gets what the others had
      {"D.BBS", kGroup, 0664, kGroup, 0664},  // its own group stays, with its rights
  };
  for (const Case& c : cases) {
    write_file(tmp_ / c.name, "old");
    ASSERT_EQ(chown((tmp_ / c.name).c_str(), 0, c.group), 0);
    ASSERT_EQ(chmod((tmp_ / c.name).c_str(), c.mode), 0);
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(kGroup, kGroup, kGroup) != 0 ||
        setresuid(kUser, kUser, kUser) != 0) {
      _exit(2);
    }
    for (const Case& c : cases) {
      const std::string temporary = std::string(c.name).substr(0, 1) + ".$$$";
      if (!host::replace_contents(temporary, c.name, "new", 3)) _exit(3);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const struct stat st = status_of(tmp_ / c.name);
    EXPECT_EQ(st.st_uid, kUser);  // an unprivileged process keeps the file as its own
    EXPECT_EQ(st.st_gid, c.want_group);
    EXPECT_EQ(st.st_mode & 07777, c.want_mode);
    EXPECT_EQ(read_file(tmp_ / c.name), "new");
  }
}

TEST_F(FileTest, ReadRestTakesEverythingFromThePosition) {
  for (std::size_t size : {std::size_t{0}, std::size_t{5}, std::size_t{64 * 1024}, std::size_t{200000}}) {
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i) bytes.push_back(static_cast<char>(i * 7));
    write_file(tmp_ / "DATA.BIN", bytes);
    std::optional<host::File> f = host::open_file("DATA.BIN", OpenMode::read);
    ASSERT_TRUE(f.has_value());
    std::optional<std::vector<std::uint8_t>> all = f->read_rest();
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(std::string(all->begin(), all->end()), bytes) << size;
    if (size > 3) {
      ASSERT_TRUE(f->seek(3));
      EXPECT_EQ(f->read_rest()->size(), size - 3);
    }
  }
}

}  // namespace
