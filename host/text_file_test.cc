#include "host/text_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "host/error.h"
#include "testing/test_support.h"

namespace {

using testing_support::read_file;
using testing_support::ScopedCurrentDir;
using testing_support::TempDir;
using testing_support::write_file;

class TextFileTest : public ::testing::Test {
 protected:
  // Every line read_line gives for a file holding `contents`.
  std::vector<std::string> lines_of(const std::string& contents, std::size_t max_chars) {
    write_file(tmp_ / "TEXT.CTL", contents);
    std::optional<host::TextReader> reader = host::open_text_read("text.ctl");
    EXPECT_TRUE(reader.has_value());
    std::vector<std::string> lines;
    if (!reader) return lines;
    std::string line = "left over";
    while (reader->read_line(line, max_chars)) {
      lines.push_back(line);
      if (lines.size() > 100000) break;  // a reader that never ends
    }
    // The end stays the end.
    EXPECT_FALSE(reader->read_line(line, max_chars));
    return lines;
  }

  TempDir tmp_;
  ScopedCurrentDir cwd_{tmp_.path()};
  testing_support::ScopedEnv name_case_{"DOS_NAME_CASE", "upper"};  // names as formed
};

TEST_F(TextFileTest, LineEndsCtrlZAndLongLines) {
  const std::string x126(126, 'x');
  struct Case {
    const char* label;
    std::string contents;
    std::size_t max_chars;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"empty file", "", 126, {}},
      {"CR LF", "ONE\r\nTWO\r\n", 126, {"ONE", "TWO"}},
      {"LF", "ONE\nTWO\n", 126, {"ONE", "TWO"}},
      {"mixed", "ONE\nTWO\r\nTHREE", 126, {"ONE", "TWO", "THREE"}},
      {"empty lines", "\r\n\nA\r\n\r\n", 126, {"", "", "A", ""}},
      {"lone CR stays", "A\rB\r\nC\r", 126, {"A\rB", "C\r"}},
      {"CR CR LF", "A\r\r\nB", 126, {"A\r", "B"}},
      {"Ctrl-Z ends the text", "ONE\r\nTWO\x1aTHREE\r\nFOUR\r\n", 126, {"ONE", "TWO"}},
      {"Ctrl-Z at a line start", "ONE\r\n\x1aTWO\r\n", 126, {"ONE"}},
      {"Ctrl-Z first", "\x1aONE\r\n", 126, {}},
      {"Ctrl-Z between CR and LF", "ONE\r\x1a\n", 126, {"ONE\r"}},
      {"exactly max", x126 + "\r\nB\r\n", 126, {x126, "", "B"}},
      {"exactly max at the end", x126, 126, {x126}},
      {"longer than max", x126 + "yyyy\nB", 126, {x126, "yyyy", "B"}},
      {"twice max", x126 + x126 + "\r\n", 126, {x126, x126, ""}},
      {"max one", "AB\r\nC", 1, {"A", "B", "", "C"}},
      {"other bytes pass", std::string("\x01\xff\t\0z\n", 6), 126, {std::string("\x01\xff\t\0z", 5)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(lines_of(c.contents, c.max_chars), c.lines);
  }
}

TEST_F(TextFileTest, LinesAcrossReadBuffersAreWhole) {
  // Lines of growing length, so that line ends (and one CR LF pair) fall on
  // every offset of the reader's buffers.
  std::string contents;
  std::vector<std::string> expected;
  for (int i = 0; contents.size() < 50000; ++i) {
    std::string line(static_cast<std::size_t>(i % 300), static_cast<char>('a' + i % 26));
    if (i % 7 == 3) line += "\rlone";
    expected.push_back(line);
    contents += line + (i % 2 ? "\r\n" : "\n");
  }
  EXPECT_EQ(lines_of(contents, 1000), expected);
}

TEST_F(TextFileTest, WritingGivesCrLfAndGoesStraightToTheFile) {
  std::optional<host::TextWriter> w = host::open_text_create("LOG.TXT");
  ASSERT_TRUE(w.has_value());
  ASSERT_TRUE(w->write("one\ntwo\n"));
  // Nothing is held back until close.
  EXPECT_EQ(read_file(tmp_ / "LOG.TXT"), "one\r\ntwo\r\n");
  ASSERT_TRUE(w->write("\n\nthree"));
  ASSERT_TRUE(w->write(""));
  ASSERT_TRUE(w->write("\n"));
  EXPECT_EQ(read_file(tmp_ / "LOG.TXT"), "one\r\ntwo\r\n\r\n\r\nthree\r\n");
  EXPECT_TRUE(w->close());
}

TEST_F(TextFileTest, LongTextIsExpandedCompletely) {
  std::string text, expected;
  for (int i = 0; i < 20000; ++i) {
    text += std::to_string(i) + "\n";
    expected += std::to_string(i) + "\r\n";
  }
  std::optional<host::TextWriter> w = host::open_text_create("BIG.TXT");
  ASSERT_TRUE(w.has_value());
  ASSERT_TRUE(w->write(text));
  ASSERT_TRUE(w->close());
  EXPECT_EQ(read_file(tmp_ / "BIG.TXT"), expected);
}

TEST_F(TextFileTest, CreateReplacesAndAppendKeepsEarlierContents) {
  write_file(tmp_ / "log.txt", "old line\r\n");
  {
    std::optional<host::TextWriter> w = host::open_text_append("LOG.TXT");
    ASSERT_TRUE(w.has_value());
    ASSERT_TRUE(w->write("new line\n"));
  }
  EXPECT_EQ(read_file(tmp_ / "log.txt"), "old line\r\nnew line\r\n");
  {
    std::optional<host::TextWriter> w = host::open_text_create("LOG.TXT");
    ASSERT_TRUE(w.has_value());
    ASSERT_TRUE(w->write("fresh\n"));
  }
  EXPECT_EQ(read_file(tmp_ / "log.txt"), "fresh\r\n");
  {
    std::optional<host::TextWriter> w = host::open_text_append("NEW.LST");
    ASSERT_TRUE(w.has_value());
    ASSERT_TRUE(w->write("AREA"));
  }
  EXPECT_EQ(read_file(tmp_ / "NEW.LST"), "AREA");
}

// The text files are the user's: a control file, areas file or log kept
// elsewhere and linked in is read and written through its link.
TEST_F(TextFileTest, AUsersFileMayBeALink) {
  write_file(tmp_ / "Elsewhere/point.ctl", "Address 2:250/10.5\r\n");
  write_file(tmp_ / "Elsewhere/point.log", "old\r\n");
  std::filesystem::create_symlink(tmp_ / "Elsewhere/point.ctl", tmp_ / "MIRLET.CTL");
  std::filesystem::create_symlink(tmp_ / "Elsewhere/point.log", tmp_ / "MIRLET.LOG");
  std::optional<host::TextReader> reader = host::open_text_read("mirlet.ctl");
  ASSERT_TRUE(reader.has_value());
  std::string line;
  ASSERT_TRUE(reader->read_line(line, 200));
  EXPECT_EQ(line, "Address 2:250/10.5");
  {
    std::optional<host::TextWriter> w = host::open_text_append("MIRLET.LOG");
    ASSERT_TRUE(w.has_value());
    ASSERT_TRUE(w->write("new\n"));
  }
  EXPECT_EQ(read_file(tmp_ / "Elsewhere/point.log"), "old\r\nnew\r\n");
  EXPECT_TRUE(std::filesystem::is_symlink(tmp_ / "MIRLET.LOG"));
}

TEST_F(TextFileTest, WrittenTextReadsBackAsTheSameLines) {
  const std::vector<std::string> lines = {"; comment", "", "Address 2:250/1.5", "  blank lead"};
  {
    std::optional<host::TextWriter> w = host::open_text_create("MIRLET.CTL");
    ASSERT_TRUE(w.has_value());
    for (const std::string& l : lines) ASSERT_TRUE(w->write(l + "\n"));
  }
  std::optional<host::TextReader> r = host::open_text_read("mirlet.ctl");
  ASSERT_TRUE(r.has_value());
  std::vector<std::string> got;
  std::string line;
  while (r->read_line(line, 126)) got.push_back(line);
  EXPECT_EQ(got, lines);
}

TEST_F(TextFileTest, OpeningAMissingTextFileFails) {
  host::set_last_error(0);
  EXPECT_FALSE(host::open_text_read("NOPE.CTL").has_value());
  EXPECT_EQ(host::last_error(), ENOENT);
  host::set_last_error(0);
  EXPECT_FALSE(host::open_text_append("NODIR\\LOG.TXT").has_value());
  EXPECT_EQ(host::last_error(), ENOENT);
}

}  // namespace
