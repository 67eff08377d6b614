/*
 * Checks how DOS-form paths turn into host paths, using real files in a temporary directory
 * because the result depends on the names the directories hold. A test builds a DOS text from the
 * temporary root, the current directory or a drive variable, resolves it, and compares the host
 * path or the error with what is expected. Absolute results are mostly compared as text, which
 * shows the letter case taken from disk; relative and drive results are compared by the file they
 * reach. The environment, the current directory and the last error outlast a single call, so the
 * tests scope the first two and clear the third before checking it.
 */
#include "host/path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/dir.h"
#include "host/dir_tree.h"
#include "host/error.h"
#include "testing/test_support.h"

namespace {

using testing_support::ScopedCurrentDir;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;

// True when both host paths name the same directory entry's file.
bool same_file(const std::string& a, const std::string& b) {
  // The paths are compared by device and inode, since "./Base/MsgHdr.bbs" and an absolute path can
  // name one file with different text. An inode number is unique only within its device, so both
  // must agree. Links are followed, and a path that cannot be read makes the answer false.
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// The entries of host directory `dir` in readdir order, read independently of
// the host layer.
std::vector<std::string> readdir_order(const std::string& dir) {
  // The list includes "." and "..", and is empty when the directory cannot be opened, so a caller
  // has to pick out the names it cares about.
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = readdir(d)) names.emplace_back(e->d_name);
  closedir(d);
  return names;
}

// A small message-base tree in mixed case:
//   Fido/note.txt   Fido/Base/MsgHdr.bbs   Fido/Base/MsgTxt.bbs
class PathTest : public ::testing::Test {
 protected:
  // No name here is wholly upper or wholly lower case below the root, apart from note.txt. An
  // upper-case lookup of the others therefore misses both the exact name and its lower-case form,
  // and has to search the directory's names.
  PathTest() {
    write_file(tmp_ / "Fido/note.txt", "n");
    write_file(tmp_ / "Fido/Base/MsgHdr.bbs", "h");
    write_file(tmp_ / "Fido/Base/MsgTxt.bbs", "t");
    // Clears the last error so that a code seen in a test comes from that test's own calls.
    host::set_last_error(0);
  }

  // The DOS-form text of the temporary root followed by `rest`.
  std::string dos(const std::string& rest) const { return tmp_.path() + rest; }
  std::string host_path(const std::string& rel) const { return tmp_ / rel; }

  // Both members are built before the constructor body runs, so the root exists when files are
  // written into it. They are destroyed in reverse order, the setting first and the directory
  // last.
  TempDir tmp_;
  ScopedEnv name_case_{"DOS_NAME_CASE", "upper"};  // names as formed, unless a test says otherwise
};

TEST_F(PathTest, BothSeparatorsEmptyComponentsAndCaseAreAccepted) {
  struct Case {
    std::string dos_rest;
    std::string expected_rel;
  };
  // Runs of separators add no components: two before FIDO, three before BASE and two before the
  // file still leave FIDO, BASE and MSGHDR.BBS. A trailing separator adds none either, so
  // "\FIDO\BASE\" names the directory itself.
  const std::vector<Case> cases = {
      {"/Fido/Base/MsgHdr.bbs", "Fido/Base/MsgHdr.bbs"},
      {"\\FIDO\\BASE\\MSGHDR.BBS", "Fido/Base/MsgHdr.bbs"},
      {"/fido/base/msghdr.bbs", "Fido/Base/MsgHdr.bbs"},
      {"\\fIDO/bAsE\\mSgHdR.BbS", "Fido/Base/MsgHdr.bbs"},
      {"\\\\FIDO\\\\\\BASE//MSGHDR.BBS", "Fido/Base/MsgHdr.bbs"},
      {"\\FIDO\\BASE\\", "Fido/Base"},
      {"/FIDO/BASE//", "Fido/Base"},
      {"\\FIDO\\NOTE.TXT", "Fido/note.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dos_rest);
    std::optional<std::string> got = host::resolve_existing(dos(c.dos_rest));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, host_path(c.expected_rel));
  }
}

// A relative path starts from "." and keeps it in the result: "..\FIDO\NOTE.TXT" becomes
// "./../Fido/note.txt". With no components at all, the result is "." itself, here Fido.
TEST_F(PathTest, RelativePathsStartAtTheCurrentDirectory) {
  ScopedCurrentDir cwd(tmp_ / "Fido");
  struct Case {
    std::string dos_path;
    std::string expected_rel;
  };
  const std::vector<Case> cases = {
      {"BASE\\MSGHDR.BBS", "Fido/Base/MsgHdr.bbs"},
      {"base/msgtxt.bbs", "Fido/Base/MsgTxt.bbs"},
      {"NOTE.TXT", "Fido/note.txt"},
      {".\\BASE\\MSGHDR.BBS", "Fido/Base/MsgHdr.bbs"},
      {"..\\FIDO\\NOTE.TXT", "Fido/note.txt"},
      {"", "Fido"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dos_path);
    std::optional<std::string> got = host::resolve_existing(c.dos_path);
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(same_file(*got, host_path(c.expected_rel))) << *got;
    // Resolved against the current directory, not a remembered one.
    EXPECT_NE(got->front(), '/') << *got;
  }
}

// Directories of absolute paths are looked up once: what changes inside them
// is seen (names of files are never kept), and a directory the layer
// removes and makes again, in another letter case, is looked up afresh.
TEST_F(PathTest, ADirectoryLookedUpOnceStillShowsWhatChanges) {
  // This first lookup makes the layer remember the host directories for FIDO and FIDO\BASE, and
  // search the names in Base. The steps below change the disk behind that remembered state.
  ASSERT_EQ(host::resolve_existing(dos("\\FIDO\\BASE\\MSGHDR.BBS")), host_path("Fido/Base/MsgHdr.bbs"));
  // The file is replaced without going through the host layer, so the remembered path of Fido
  // stays in use. Only the file's name must be looked up again.
  std::filesystem::remove(host_path("Fido/note.txt"));
  write_file(tmp_ / "Fido/NOTE.TXT", "n");
  EXPECT_EQ(host::resolve_existing(dos("\\FIDO\\NOTE.TXT")), host_path("Fido/NOTE.TXT"));
  // MsgTxt.bbs was present when the names of Base were first searched. The lookup must still
  // report it as gone instead of answering from that earlier search.
  std::filesystem::remove(host_path("Fido/Base/MsgTxt.bbs"));
  EXPECT_FALSE(host::resolve_existing(dos("\\FIDO\\BASE\\MSGTXT.BBS")).has_value());
  EXPECT_EQ(host::last_error(), ENOENT);

  // The directory is removed and made through the host layer because those calls empty the
  // remembered directories. Otherwise FIDO\BASE would still lead to Fido/Base, which no longer
  // exists, and the lookups below would fail.
  ASSERT_TRUE(host::remove_tree(dos("\\FIDO\\BASE")));
  ASSERT_TRUE(host::make_directory(dos("\\FIDO\\BASE")));  // "BASE": names as formed here
  write_file(tmp_ / "Fido/BASE/MsgHdr.bbs", "h");
  EXPECT_EQ(host::resolve_existing(dos("\\FIDO\\BASE\\MSGHDR.BBS")), host_path("Fido/BASE/MsgHdr.bbs"));
  EXPECT_EQ(host::resolve_for_create(dos("\\FIDO\\BASE\\MSGIDX.BBS")), host_path("Fido/BASE/MSGIDX.BBS"));
}

TEST_F(PathTest, ExactCaseIsPreferredOverAnotherCase) {
  write_file(tmp_ / "Area/Base/mark", "1");
  write_file(tmp_ / "Area/BASE/mark", "2");
  write_file(tmp_ / "Area/File.txt", "3");
  write_file(tmp_ / "Area/FILE.TXT", "4");
  // Each name is asked for exactly as it stands on disk, while AREA and MARK match only with case
  // ignored. The differing file contents play no part; the returned text shows which entry was
  // chosen.
  for (const std::string name : {"Base", "BASE"}) {
    std::optional<std::string> got = host::resolve_existing(dos("\\AREA\\" + name + "\\MARK"));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, host_path("Area/" + name + "/mark"));
  }
  for (const std::string name : {"File.txt", "FILE.TXT"}) {
    std::optional<std::string> got = host::resolve_existing(dos("\\AREA\\" + name));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, host_path("Area/" + name));
  }
  // Without an exact match the first case-insensitive entry in directory
  // order is taken.
  std::string first_base;
  // The order of entries depends on the file system, so the expected name is read at run time.
  // "base" is already lower case and matches no entry exactly, which leaves directory order to
  // decide between Base and BASE.
  for (const std::string& e : readdir_order(tmp_ / "Area")) {
    if (e == "Base" || e == "BASE") {
      first_base = e;
      break;
    }
  }
  std::optional<std::string> got = host::resolve_existing(dos("\\AREA\\base\\MARK"));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, host_path("Area/" + first_base + "/mark"));
}

// The folders of a Linux point are named in lower case, as are the files
// the host layer creates: an upper-case setting finds them without reading
// a directory.  Other spellings still need the directory's names.
TEST_F(PathTest, LowerCaseNamesAreFoundWithoutReadingTheirDirectory) {
  write_file(tmp_ / "point/base/msghdr.bbs", "h");
  write_file(tmp_ / "point/Inbound/a.pkt", "p");
  const struct {
    const char* dos;
    const char* host;
    std::uint64_t reads;  // directories read for it
  } cases[] = {
      {"\\POINT\\BASE\\MSGHDR.BBS", "point/base/msghdr.bbs", 0},
      {"\\POINT\\INBOUND\\A.PKT", "point/Inbound/a.pkt", 1},  // "Inbound" is looked for in point's names
      {"\\FIDO\\BASE\\MSGTXT.BBS", "Fido/Base/MsgTxt.bbs", 3},
  };
  // The third case costs three reads: neither "fido", "base" nor "msgtxt.bbs" exists in lower
  // case, so the root, Fido and Base are each read once. In the second, only "inbound" misses, and
  // "a.pkt" is then found directly.
  for (const auto& c : cases) {
    // The counter keeps running across lookups, so only the difference around one call tells what
    // that call cost.
    const std::uint64_t before = host::directory_reads();
    EXPECT_EQ(host::resolve_existing(dos(c.dos)), host_path(c.host)) << c.dos;
    EXPECT_EQ(host::directory_reads() - before, c.reads) << c.dos;
  }
}

TEST_F(PathTest, MissingComponentsFailLikeAMissingFile) {
  struct Case {
    std::string dos_rest;
    int expected_error;
  };
  // MSGHDR without its extension does not match MsgHdr.bbs, as whole names are compared. Looking
  // inside note.txt gives ENOTDIR, because the system refuses to search a regular file, and that
  // code is passed on instead of becoming ENOENT.
  const std::vector<Case> cases = {
      {"\\NOPE\\MSGHDR.BBS", ENOENT},
      {"\\FIDO\\NOPE\\MSGHDR.BBS", ENOENT},
      {"\\FIDO\\BASE\\NOPE.BBS", ENOENT},
      {"\\FIDO\\BASE\\MSGHDR", ENOENT},
      {"\\FIDO\\NOTE.TXT\\MSGHDR.BBS", ENOTDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dos_rest);
    host::set_last_error(0);
    EXPECT_FALSE(host::resolve_existing(dos(c.dos_rest)).has_value());
    EXPECT_EQ(host::last_error(), c.expected_error);
  }
}

TEST_F(PathTest, DriveLetterMapsThroughTheEnvironment) {
  struct Case {
    std::optional<std::string> upper_var;  // DOS_DRIVE_M, relative to the root
    std::optional<std::string> lower_var;  // DOS_DRIVE_m
    std::string dos_path;
    std::optional<std::string> expected_rel;
  };
  // When both variables are set they name different directories, and MSGHDR.BBS lies directly in
  // Fido/Base only, so finding it proves that the upper-case variable won. "m:BASE/MSGHDR.BBS" has
  // no separator after the colon and still starts at the drive's directory. "M:" alone has no
  // components and gives that directory itself.
  const std::vector<Case> cases = {
      {"Fido", std::nullopt, "M:\\BASE\\MSGHDR.BBS", "Fido/Base/MsgHdr.bbs"},
      {"Fido", std::nullopt, "m:\\base\\msghdr.bbs", "Fido/Base/MsgHdr.bbs"},
      {std::nullopt, "Fido", "M:\\BASE\\MSGHDR.BBS", "Fido/Base/MsgHdr.bbs"},
      {std::nullopt, "Fido", "m:BASE/MSGHDR.BBS", "Fido/Base/MsgHdr.bbs"},
      {"Fido/", std::nullopt, "M:\\NOTE.TXT", "Fido/note.txt"},
      {"Fido/Base", "Fido", "M:\\MSGHDR.BBS", "Fido/Base/MsgHdr.bbs"},
      {"Fido/Base", "Fido", "M:", "Fido/Base"},
      {std::nullopt, std::nullopt, "M:\\NOTE.TXT", std::nullopt},
      {std::nullopt, std::nullopt, "m:NOTE.TXT", std::nullopt},
      {std::nullopt, std::nullopt, "M:", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dos_path + " upper=" + c.upper_var.value_or("-") +
                 " lower=" + c.lower_var.value_or("-"));
    // Both variables are set or cleared for each case, so a value from the surrounding environment
    // cannot decide the result.
    ScopedEnv upper("DOS_DRIVE_M", c.upper_var ? std::optional(tmp_ / *c.upper_var) : std::nullopt);
    ScopedEnv lower("DOS_DRIVE_m", c.lower_var ? std::optional(tmp_ / *c.lower_var) : std::nullopt);
    host::set_last_error(0);
    std::optional<std::string> got = host::resolve_existing(c.dos_path);
    if (c.expected_rel) {
      ASSERT_TRUE(got.has_value());
      EXPECT_TRUE(same_file(*got, host_path(*c.expected_rel))) << *got;
    } else {
      EXPECT_FALSE(got.has_value());
      EXPECT_EQ(host::last_error(), ENOENT);
      // Cleared again so that the second ENOENT is known to come from resolve_for_create and not
      // from the lookup before it.
      host::set_last_error(0);
      EXPECT_FALSE(host::resolve_for_create(c.dos_path).has_value());
      EXPECT_EQ(host::last_error(), ENOENT);
    }
  }
}

// ".." is taken apart by the text: a DOS path never rises above its drive's
// root (nor an absolute one above the host's), also through a component that
// is a link to another place; a relative one may reach the current
// directory's parent, as in DOS.
TEST_F(PathTest, DotDotNeverRisesAboveTheDriveRoot) {
  // victim.txt lies one level above the drive's directory, so finding it through C: would mean
  // that a path had climbed out. The link Out leads from inside the drive to a directory beside
  // it, where a ".." followed on disk would also reach victim.txt.
  write_file(tmp_ / "victim.txt", "v");
  write_file(tmp_ / "Other/x", "x");
  std::filesystem::create_directory_symlink(tmp_ / "Other", tmp_ / "Fido/Out");
  ScopedEnv drive("DOS_DRIVE_C", tmp_ / "Fido");
  // From Fido/Base, two leading ".."s reach the temporary root, so the relative cases can find
  // victim.txt where the drive cases must not.
  ScopedCurrentDir cwd(tmp_ / "Fido/Base");
  struct Case {
    std::string dos_path;
    std::optional<std::string> expected_rel;  // none: does not exist
  };
  // In "C:\BASE\..\..\NOTE.TXT" the first ".." takes back BASE and the second finds nothing to
  // take back and is dropped, leaving NOTE.TXT. In "NOPE\..\..\NOTE.TXT" the second is kept
  // because the path is relative. NOPE, A and B need not exist, as they are gone before any
  // lookup.
  const std::vector<Case> cases = {
      {"C:\\..\\NOTE.TXT", "Fido/note.txt"},
      {"C:\\..\\..\\..\\BASE\\MSGHDR.BBS", "Fido/Base/MsgHdr.bbs"},
      {"C:\\BASE\\..\\..\\NOTE.TXT", "Fido/note.txt"},
      {"C:\\BASE\\.\\..\\NOTE.TXT", "Fido/note.txt"},
      {"C:..\\NOTE.TXT", "Fido/note.txt"},
      {"C:/../note.txt", "Fido/note.txt"},
      {"C:\\..", "Fido"},
      {"C:\\BASE\\..", "Fido"},
      {"C:\\..\\VICTIM.TXT", std::nullopt},
      {"C:\\BASE\\..\\..\\VICTIM.TXT", std::nullopt},
      {"C:\\OUT\\..\\VICTIM.TXT", std::nullopt},  // by the link, the parent of Other
      {"C:\\OUT\\..\\NOTE.TXT", "Fido/note.txt"},
      {"C:\\OUT\\X", "Other/x"},
      {"\\..\\..", ""},  // the host's root
      {"..\\..\\VICTIM.TXT", "victim.txt"},
      {"..\\NOTE.TXT", "Fido/note.txt"},
      {"NOPE\\..\\..\\NOTE.TXT", "Fido/note.txt"},
      {"A\\B\\..\\..\\MSGHDR.BBS", "Fido/Base/MsgHdr.bbs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dos_path);
    std::optional<std::string> got = host::resolve_existing(c.dos_path);
    if (!c.expected_rel) {
      // The message reads the value only when the check fails, which is exactly when there is one.
      EXPECT_FALSE(got.has_value()) << *got;
      continue;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(same_file(*got, c.expected_rel->empty() ? std::string("/") : host_path(*c.expected_rel))) << *got;
  }
  // A file created by such a path lands inside the drive, and the drive's
  // root itself is no file to create.
  for (const std::string path : {"C:\\..\\NEW.TXT", "C:\\BASE\\..\\..\\..\\NEW.TXT", "C:\\OUT\\..\\NEW.TXT"}) {
    SCOPED_TRACE(path);
    std::optional<std::string> got = host::resolve_for_create(path);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, host_path("Fido/NEW.TXT"));
  }
  // "C:\.." comes down to the drive's directory with no components left, so there is no name to
  // create.
  host::set_last_error(0);
  EXPECT_FALSE(host::resolve_for_create("C:\\..").has_value());
  EXPECT_EQ(host::last_error(), ENOENT);
  std::optional<std::string> absolute = host::absolute_host_path("C:\\..\\..\\BASE\\..");
  ASSERT_TRUE(absolute.has_value());
  EXPECT_TRUE(same_file(*absolute, host_path("Fido")));
}

TEST_F(PathTest, CreatedNamesAreLowerCaseUnlessTheFormIsAsked) {
  struct Case {
    std::string dos_rest;
    std::optional<std::string> name_case;
    std::string expected_rel;
  };
  const std::vector<Case> cases = {
      {"\\FIDO\\BASE\\12.MSG", std::nullopt, "Fido/Base/12.msg"},
      {"\\FIDO\\BASE\\BADPASSW.001", std::nullopt, "Fido/Base/badpassw.001"},
      {"\\fido\\base\\BadPassw.001", std::nullopt, "Fido/Base/badpassw.001"},
      {"\\FIDO\\BASE\\00000000.MO0", "lower", "Fido/Base/00000000.mo0"},
      {"\\FIDO\\BASE\\NEW.MSG", "LOWER", "Fido/Base/new.msg"},
      {"\\FIDO\\BASE\\NEW.MSG", "Lower", "Fido/Base/new.msg"},
      {"\\FIDO\\BASE\\NEW.MSG", "upper", "Fido/Base/NEW.MSG"},
      {"\\fido\\base\\BadPassw.001", "upper", "Fido/Base/BadPassw.001"},
      {"\\FIDO\\BASE\\NEW.MSG", "", "Fido/Base/new.msg"},
      // An existing entry is reused whatever its case.
      {"\\FIDO\\BASE\\MSGHDR.BBS", std::nullopt, "Fido/Base/MsgHdr.bbs"},
      {"\\FIDO\\BASE\\MSGTXT.BBS", "lower", "Fido/Base/MsgTxt.bbs"},
      {"\\FIDO\\BASE\\MsgTxt.bbs", "lower", "Fido/Base/MsgTxt.bbs"},
  };
  // The inner setting replaces the fixture's "upper" for one case. Lower-casing applies only when
  // no entry matches: NEW.MSG becomes new.msg, while MSGHDR.BBS keeps the spelling MsgHdr.bbs
  // found on disk.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dos_rest + " DOS_NAME_CASE=" + c.name_case.value_or("(unset)"));
    ScopedEnv name_case("DOS_NAME_CASE", c.name_case);
    std::optional<std::string> got = host::resolve_for_create(dos(c.dos_rest));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, host_path(c.expected_rel));
  }
}

TEST_F(PathTest, CreateNeedsExistingDirectoriesAndALastComponent) {
  ScopedCurrentDir cwd(tmp_.path());
  struct Case {
    std::string dos_path;
    int expected_error;
  };
  // For "FIDO\NOTE.TXT\NEW.MSG" the prefix resolves, since note.txt exists; the error arises only
  // when NEW.MSG is looked up inside it. The last three paths have no components and fail before
  // any lookup.
  const std::vector<Case> cases = {
      {"NOPE\\NEW.MSG", ENOENT},
      {"FIDO\\NOPE\\NEW.MSG", ENOENT},
      {"FIDO\\NOTE.TXT\\NEW.MSG", ENOTDIR},
      {"", ENOENT},
      {"\\", ENOENT},
      {"\\\\//", ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dos_path);
    host::set_last_error(0);
    EXPECT_FALSE(host::resolve_for_create(c.dos_path).has_value());
    EXPECT_EQ(host::last_error(), c.expected_error);
  }
}

TEST_F(PathTest, RootAndCurrentDirectoryResolve) {
  ScopedCurrentDir cwd(tmp_ / "Fido/Base");
  for (const std::string root : {"\\", "/", "\\\\"}) {
    std::optional<std::string> got = host::resolve_existing(root);
    ASSERT_TRUE(got.has_value()) << root;
    EXPECT_TRUE(same_file(*got, "/")) << root;
  }
  std::optional<std::string> here = host::resolve_existing("");
  ASSERT_TRUE(here.has_value());
  EXPECT_TRUE(same_file(*here, tmp_ / "Fido/Base"));
}

TEST_F(PathTest, AllSpellingsOfANameInItsDirectory) {
  write_file(tmp_ / "Fido/Other/MSGHDR.BBS", "");
  write_file(tmp_ / "Fido/Other/msghdr.bbs", "");
  write_file(tmp_ / "Fido/Other/MsgTxt.Bbs", "");
  std::vector<std::string> hdr = host::spellings_of(dos("\\FIDO\\OTHER\\MSGHDR.BBS"));
  // Directory order is not fixed, so the names are sorted before comparing; upper-case letters
  // sort before lower-case ones.
  std::sort(hdr.begin(), hdr.end());
  EXPECT_EQ(hdr, (std::vector<std::string>{"MSGHDR.BBS", "msghdr.bbs"}));
  EXPECT_EQ(host::spellings_of(dos("\\fido\\other\\msgtxt.bbs")), std::vector<std::string>{"MsgTxt.Bbs"});
  EXPECT_EQ(host::spellings_of(dos("\\FIDO\\OTHER\\MSGIDX.BBS")), std::vector<std::string>{});
  // A missing directory gives an empty list just as a missing name does, so the result alone does
  // not tell the two apart.
  EXPECT_EQ(host::spellings_of(dos("\\FIDO\\NOPE\\MSGIDX.BBS")), std::vector<std::string>{});
}

}  // namespace
