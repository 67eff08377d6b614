#include "host/dir.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "testing/test_support.h"

namespace {

using testing_support::ScopedCurrentDir;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;

TEST(DosNameMatches, FollowsTheDosRules) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const std::vector<Case> cases = {
      // "?" at the end of a part may stand for nothing.
      {"00000000.MO?", "00000000.MO", true},
      {"00000000.MO?", "00000000.MO0", true},
      {"00000000.MO?", "00000000.mo7", true},
      {"00000000.MO?", "00000000.MO12", false},
      {"00000000.MO?", "00000000.TU0", false},
      {"??", "", true},
      {"??.X", "A.X", true},
      {"??.X", "AB.X", true},
      {"??.X", "ABC.X", false},
      {"FILE????.TXT", "FILE.TXT", true},
      {"FILE????.TXT", "FILE12.TXT", true},
      // Inside a part "?" is exactly one character.
      {"A?C", "ABC", true},
      {"A?C", "AC", false},
      {"A?C.TXT", "A.TXT", false},
      // "*" is any run, empty included; case is ignored.
      {"*.PKT", "0000ABCD.PKT", true},
      {"*.PKT", "0000abcd.pkt", true},
      {"*.pkt", "X.Pkt", true},
      {"*.PKT", ".PKT", true},
      {"*.PKT", "A.PKTX", false},
      {"*.PKT", "A.PK", false},
      {"*.PKT", "APKT", false},
      {"*A.TXT", "BA.TXT", true},
      {"*A.TXT", "AB.TXT", false},
      {"A*Z", "AZ", true},
      {"A*Z", "ABCZ", true},
      {"A*Z", "ABC", false},
      {"*.*", "README", true},
      {"*.*", "NAME.EXT", true},
      // No dot: the extension is empty and must match an empty extension.
      {"*", "README", true},
      {"*", "NAME.EXT", false},
      {"README", "readme", true},
      {"README", "README.TXT", false},
      {"NAME.", "NAME", true},
      // The split is at the last dot.
      {"*.PKT", "A.B.PKT", true},
      {"A.B.*", "a.b.c", true},
      {"A.*", "A.B.C", false},
      {"*.?", "ARC.Z", true},
      {"*.?", "ARC", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::dos_name_matches(c.pattern, c.name), c.matches)
        << "pattern " << c.pattern << " name " << c.name;
  }
}

// A temporary directory to search in.
class DirSearchTest : public ::testing::Test {
 protected:
  // Every match of `pattern`, in the order the search gives them.
  static std::vector<host::FoundFile> search(const std::string& pattern) {
    std::vector<host::FoundFile> found;
    host::DirSearch s = host::dir_search(pattern);
    while (std::optional<host::FoundFile> f = host::dir_next(s)) found.push_back(*f);
    return found;
  }

  static std::set<std::string> names(const std::vector<host::FoundFile>& found) {
    std::set<std::string> out;
    for (const host::FoundFile& f : found) out.insert(f.name);
    return out;
  }

  std::string dos(const std::string& rest) const { return tmp_.path() + rest; }

  TempDir tmp_;
};

TEST_F(DirSearchTest, ASearchForNamesTakesRegularFilesWithoutTheirLengths) {
  write_file(tmp_ / "Net/1.MSG", "12345");
  write_file(tmp_ / "outside.txt", "outside");
  std::filesystem::create_directory(tmp_ / "Net/2.MSG");
  ASSERT_EQ(mkfifo((tmp_ / "Net/3.MSG").c_str(), 0600), 0);
  std::filesystem::create_symlink(tmp_ / "Net/1.MSG", tmp_ / "Net/4.MSG");
  std::filesystem::create_symlink(tmp_ / "outside.txt", tmp_ / "Net/5.MSG");
  std::filesystem::create_symlink(tmp_ / "nowhere", tmp_ / "Net/6.MSG");
  std::filesystem::create_symlink(tmp_ / "outside.txt", tmp_ / "Net/7.TXT");
  for (host::SearchFor what : {host::SearchFor::sizes, host::SearchFor::names}) {
    std::map<std::string, std::uint64_t> found;
    host::DirSearch search = host::dir_search(dos("/Net/*.MSG"), false, what);
    while (std::optional<host::FoundFile> f = host::dir_next(search)) found[f->name] = f->size;
    const std::uint64_t size = what == host::SearchFor::sizes ? 5 : 0;
    EXPECT_EQ(found, (std::map<std::string, std::uint64_t>{{"1.MSG", size}}));
    // A link is no match, whatever it leads to, and the search names the
    // links of the pattern it passed over.
    std::vector<std::string> links = host::links_passed_over(search);
    std::sort(links.begin(), links.end());
    EXPECT_EQ(links, (std::vector<std::string>{"4.MSG", "5.MSG", "6.MSG"}));
  }
  EXPECT_TRUE(host::links_passed_over(host::DirSearch()).empty());
}

TEST_F(DirSearchTest, QuestionMarkAtTheEndFindsTheShorterNameToo) {
  for (const char* n : {"00000000.MO", "00000000.MO0", "00000000.MO12", "00000000.TU0", "00000001.MO1"}) {
    write_file(tmp_ / ("Out/" + std::string(n)), "x");
  }
  EXPECT_EQ(names(search(dos("\\OUT\\00000000.MO?"))),
            (std::set<std::string>{"00000000.MO", "00000000.MO0"}));
}

TEST_F(DirSearchTest, PatternFormsFindTheSameFilesCaseInsensitively) {
  for (const char* n : {"a.pkt", "B.PKT", "c.Pkt", "d.pkx", "e.pkt.bak", "f.pktx"}) {
    write_file(tmp_ / ("Inbound/" + std::string(n)), n);
  }
  const std::set<std::string> expected = {"a.pkt", "B.PKT", "c.Pkt"};
  ScopedEnv drive("DOS_DRIVE_N", tmp_.path());
  {
    ScopedCurrentDir cwd(tmp_.path());
    for (const std::string pattern :
         {"INBOUND\\*.PKT", "inbound/*.pkt", ".\\\\INBOUND\\\\*.Pkt", "N:\\INBOUND\\*.PKT"}) {
      EXPECT_EQ(names(search(pattern)), expected) << pattern;
    }
    EXPECT_EQ(names(search(dos("\\inbound\\*.PKT"))), expected);
  }
  ScopedCurrentDir cwd(tmp_ / "Inbound");
  EXPECT_EQ(names(search("*.PKT")), expected);
  ScopedEnv inbound_drive("DOS_DRIVE_N", tmp_ / "Inbound");
  EXPECT_EQ(names(search("N:*.PKT")), expected);
}

TEST_F(DirSearchTest, OnlyVisibleRegularFilesMatch) {
  write_file(tmp_ / "In/GOOD.PKT", "1234567");
  write_file(tmp_ / "In/.HIDDEN.PKT", "x");
  write_file(tmp_ / "In/.PKT", "x");
  write_file(tmp_ / "In/DIR.PKT/inner.pkt", "x");
  ASSERT_EQ(mkfifo((tmp_ / "In/PIPE.PKT").c_str(), 0600), 0);
  ASSERT_EQ(symlink("NOWHERE", (tmp_ / "In/DANGLING.PKT").c_str()), 0);
  std::vector<host::FoundFile> found = search(dos("\\IN\\*.*"));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "GOOD.PKT");
  EXPECT_EQ(found[0].size, 7u);
}

TEST_F(DirSearchTest, MatchesComeInReaddirOrderWithSizes) {
  // Names chosen so that sorted and creation order differ from each other.
  std::vector<std::string> created;
  for (int i = 0; i < 40; ++i) {
    std::string name = std::to_string((i * 17) % 40) + "." + (i % 2 ? "MSG" : "msg");
    write_file(tmp_ / ("Area/" + name), std::string(static_cast<std::size_t>(i), 'z'));
    created.push_back(name);
  }
  write_file(tmp_ / "Area/OTHER.TXT", "x");

  std::vector<std::string> expected;
  DIR* d = opendir((tmp_ / "Area").c_str());
  ASSERT_NE(d, nullptr);
  while (const dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n.size() > 4 && (n.ends_with(".MSG") || n.ends_with(".msg"))) expected.push_back(n);
  }
  closedir(d);
  ASSERT_EQ(expected.size(), 40u);

  std::vector<host::FoundFile> found = search(dos("\\AREA\\*.MSG"));
  std::vector<std::string> got;
  for (const host::FoundFile& f : found) {
    got.push_back(f.name);
    std::size_t index = std::find(created.begin(), created.end(), f.name) - created.begin();
    EXPECT_EQ(f.size, index) << f.name;
  }
  EXPECT_EQ(got, expected);
}

TEST_F(DirSearchTest, MissingDirectoryGivesNoMatches) {
  write_file(tmp_ / "In/A.PKT", "x");
  ScopedEnv drive("DOS_DRIVE_W", std::nullopt);
  ScopedEnv lower_drive("DOS_DRIVE_w", std::nullopt);
  for (const std::string& pattern :
       {dos("\\NOPE\\*.PKT"), dos("\\IN\\A.PKT\\*.*"), std::string("W:\\IN\\*.PKT")}) {
    EXPECT_TRUE(search(pattern).empty()) << pattern;
    EXPECT_FALSE(host::dir_first(pattern).has_value()) << pattern;
  }
}

TEST_F(DirSearchTest, DirFirstStartsAFreshSearchEachTime) {
  write_file(tmp_ / "In/ONLY.PKT", "abc");
  for (int i = 0; i < 2; ++i) {
    std::optional<host::FoundFile> f = host::dir_first(dos("\\IN\\*.PKT"));
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->name, "ONLY.PKT");
    EXPECT_EQ(f->size, 3u);
  }
}

}  // namespace
