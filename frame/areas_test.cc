/*
 * Checks the reading, searching and extending of areas files, from single lines up to whole files
 * on disk, and the traffic counters kept per board. The tests that need files or console output
 * use the fixture, writing a small file, calling the function by its name and comparing the table,
 * the printed text or the bytes left behind. The others work on literals and tables in memory and
 * need no fixture.
 */
#include "frame/areas.h"

#include "frame/frame_test_support.h"
#include "frame/run_config.h"
#include "frame/traffic.h"

namespace {

// The base class supplies write, read, path and the captured console_, which the tests below use
// with plain file names.
class AreasTest : public FrameTest {};

TEST_F(AreasTest, AreaLines) {
  const struct {
    std::string line;
    // No board means that the line must be refused; the tag of such a row is not looked at.
    std::optional<int> board;
    std::string tag;
  } cases[] = {
      {"1 LOCAL", 1, "LOCAL"},
      {"2 NET.CHAT 2:250/10", 2, "NET.CHAT"},
      {"12abc TAG", 12, "TAG"},
      {"0 ZERO", 0, "ZERO"},
      {"\t7\tTabbed.Area\t", 7, "Tabbed.Area"},
      {"12345 LONGBOARD", 1234, "LONGBOARD"},  // the board word counts by its first 4 characters
      {"3 " + std::string(40, 'T'), 3, std::string(29, 'T')},
      {"200 LAST", 200, "LAST"},
      {"999 OUTSIDE", 999, "OUTSIDE"},  // kept as written; it has no counters
      {"My point ! Sysop", std::nullopt, ""},
      {"; 2 OLD.AREA", std::nullopt, ""},
      {"x3 BAD", std::nullopt, ""},
      {"", std::nullopt, ""},
      {"5", std::nullopt, ""},  // a board without a tag is no area
      {" ; 4 NOT.COMMENT", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    std::optional<AreaEntry> entry = parse_area_line(c.line);
    ASSERT_EQ(entry.has_value(), c.board.has_value()) << c.line;
    // The assertion above has shown that both sides agree, so a missing entry here is an expected
    // refusal and there is nothing to compare.
    if (!entry) continue;
    EXPECT_EQ(entry->board, *c.board) << c.line;
    EXPECT_EQ(entry->tag, c.tag) << c.line;
  }
}

TEST_F(AreasTest, ReadsAreaLinesInFileOrder) {
  // Six lines, two areas: the origin line and "x3 BAD" do not begin with a digit, one line is
  // blank and one is a comment.
  write("AREAS.BBS", "My point ! Sysop\r\n1 LOCAL\r\n\r\n; 2 OLD.AREA\r\n2 NET.CHAT 2:250/10\r\nx3 BAD\r\n");
  RunConfig config;
  AreaTable table;
  EXPECT_EQ(read_areas_file(config, "AREAS.BBS", table), 2);
  EXPECT_EQ(console_.out, "  Reading areas file (AREAS.BBS) ... 2 areas defined\n");
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].board, 1);
  EXPECT_EQ(table[0].tag, "LOCAL");
  EXPECT_EQ(table[1].board, 2);
  EXPECT_EQ(table[1].tag, "NET.CHAT");
}

TEST_F(AreasTest, ACommentOnlyFileGivesNoAreas) {
  write("AREAS.BBS", "; nothing\n;here\n");
  RunConfig config;
  AreaTable table;
  EXPECT_EQ(read_areas_file(config, "AREAS.BBS", table), 0);
  // The report is still printed with a count of 0. That sets an opened file without areas apart
  // from a missing one, for which the next test expects no output although the return value is the
  // same.
  EXPECT_EQ(console_.out, "  Reading areas file (AREAS.BBS) ... 0 areas defined\n");
  EXPECT_TRUE(table.empty());
}

TEST_F(AreasTest, MissingFileGivesNoAreasAndPrintsNothing) {
  RunConfig config;
  AreaTable table;
  EXPECT_EQ(read_areas_file(config, "AREAS.BBS", table), 0);
  EXPECT_EQ(console_.out, "");
}

TEST_F(AreasTest, FallsBackToTheHomeDirectory) {
  testing_support::TempDir home;
  // The file is asked for as "MY.BBS" but stored as "My.Bbs", so the lookup in the home directory
  // has to ignore letter case. The report must show the spelling on disk.
  testing_support::write_file(home / "My.Bbs", "7 LOCAL\n");
  RunConfig config;
  config.home_dir = home.path();
  AreaTable table;
  EXPECT_EQ(read_areas_file(config, "MY.BBS", table), 1);
  EXPECT_EQ(console_.out, "  Reading areas file (" + home.path() + "/My.Bbs) ... 1 areas defined\n");
}

TEST_F(AreasTest, LongLinesAreReadInPiecesOf255) {
  // The "; " and 253 letters fill the first piece of 255 exactly. The rest, "9 PIECE", then
  // arrives as a line of its own and counts as an area, although in the file it belongs to a
  // comment.
  write("AREAS.BBS", "; " + std::string(253, 'c') + "9 PIECE\n");
  RunConfig config;
  AreaTable table;
  ASSERT_EQ(read_areas_file(config, "AREAS.BBS", table), 1);
  EXPECT_EQ(table[0].tag, "PIECE");
}

// A new area line goes at the end, every byte before it kept, with the
// line end the file uses.
TEST_F(AreasTest, AnAreaLineIsAddedAtTheEndInTheFilesOwnLayout) {
  const struct {
    const char* label;
    std::string before;
    std::string after;
  } cases[] = {
      {"CR LF lines, comments and columns", "; My point\r\n  1   LOCAL     ; mine\r\n2\tNET.CHAT\r\n",
       "; My point\r\n  1   LOCAL     ; mine\r\n2\tNET.CHAT\r\n7 NEW.AREA\r\n"},
      {"bare LF lines", "1 LOCAL\n; old\n", "1 LOCAL\n; old\n7 NEW.AREA\n"},
      {"a last line without its end", "1 LOCAL\r\n2 NET.CHAT", "1 LOCAL\r\n2 NET.CHAT\r\n7 NEW.AREA\r\n"},
      {"an empty file", "", "7 NEW.AREA\r\n"},
  };
  // Each row overwrites the same file, so the rows do not build on one another. The file is
  // compared byte for byte, then read back through the parser.
  for (const auto& c : cases) {
    write("AREAS.BBS", c.before);
    ASSERT_TRUE(append_area_line("AREAS.BBS", 7, "NEW.AREA")) << c.label;
    EXPECT_EQ(read("AREAS.BBS"), c.after) << c.label;
    // The replacement is written under this name first, and a successful append must not leave it
    // behind.
    EXPECT_FALSE(testing_support::file_exists(path("AREAS.$$$"))) << c.label;
    const std::optional<AreaTable> areas = areas_of_file("AREAS.BBS");
    ASSERT_TRUE(areas.has_value()) << c.label;
    // The lower-case tag also shows that the line just written is found with letter case ignored.
    EXPECT_EQ(find_area_by_tag(*areas, "new.area")->board, 7) << c.label;
  }
}

// The first line of an areas file may give the origin text before the
// sysop's name; an area line, a comment or a blank line gives none.
TEST(AreasOriginTest, TheFirstLineGivesTheOriginTextBeforeTheSysop) {
  // The text is cut at the last "!", then trimmed. In "  ! Sysop" only blanks stand before it, so
  // nothing remains and the row expects none.
  const struct {
    const char* line;
    std::optional<std::string> origin;
  } cases[] = {
      {"My point ! Sysop", "My point"},
      {"  The Point, Gothenburg  !  Joe Bloggs", "The Point, Gothenburg"},
      {"Wow! It works ! Joe", "Wow! It works"},  // the last "!" begins the name
      {"Just an origin", "Just an origin"},
      {"1 LOCAL", std::nullopt},
      {"; a comment", std::nullopt},
      {"", std::nullopt},
      {"  ! Sysop", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(origin_of_first_line(c.line), c.origin) << c.line;
}

TEST(AreaTagTest, OnlyATagThatCanStandInTheAreasFile) {
  for (const char* tag : {"FIDO.TEST", "A", "R50.SYSOP-CHAT_2", "29.CHARACTERS.ARE.ALLOWED.OK"}) {
    EXPECT_TRUE(valid_area_tag(tag)) << tag;
  }
  // One row for each reason to refuse: empty, a blank inside, a leading ";", a tab and a control
  // character below the printable range, 0x80 and 0x7F above it, and finally 30 characters, one
  // more than the limit.
  for (const std::string tag : {"", "TWO WORDS", ";COMMENT", "TAB\tBED", "CTRL\x01", "HIGH\x80", "DEL\x7F",
                                "THIRTY.CHARACTERS.ARE.TOO.MANY"}) {
    EXPECT_FALSE(valid_area_tag(tag)) << tag;
  }
}

TEST(AreaLookupTest, FirstMatchWinsAndTagsIgnoreCase) {
  // Board 5 stands twice and "TWO" and "two" differ only in case. Searching for "two" therefore
  // gives board 5, from the second entry, while searching for board 8 still reaches the last one.
  const AreaTable table = {{5, "ONE"}, {5, "TWO"}, {7, "NET.GENERAL"}, {8, "two"}};
  EXPECT_EQ(find_area_by_board(table, 5)->tag, "ONE");
  EXPECT_EQ(find_area_by_board(table, 8)->tag, "two");
  EXPECT_FALSE(find_area_by_board(table, 6).has_value());
  EXPECT_EQ(find_area_by_tag(table, "two")->board, 5);
  EXPECT_EQ(find_area_by_tag(table, "Net.General")->board, 7);
  // A tag must match in full: the beginning of "NET.GENERAL" is not enough, and an empty tag finds
  // nothing.
  EXPECT_FALSE(find_area_by_tag(table, "NET.GENERA").has_value());
  EXPECT_FALSE(find_area_by_tag(table, "").has_value());
}

TEST(TrafficTableTest, CountsPerBoardAndIgnoresBoardsWithoutCounters) {
  TrafficTable table;
  traffic_add(table, 3, 100);
  traffic_add(table, 3, 150);
  traffic_add(table, 200, 1);
  // Boards 201 and -1 lie just outside the range with counters, or below it. Adding to them must
  // change nothing, and asking for them must give zeros. Board 3 adds up to 2 messages and 100 +
  // 150 = 250 bytes.
  traffic_add(table, 201, 99);
  traffic_add(table, -1, 99);
  EXPECT_EQ(traffic_of(table, 3).messages, 2);
  EXPECT_EQ(traffic_of(table, 3).bytes, 250u);
  EXPECT_EQ(traffic_of(table, 200).messages, 1);
  EXPECT_EQ(traffic_of(table, 201).messages, 0);
  EXPECT_EQ(traffic_of(table, -1).bytes, 0u);
  EXPECT_EQ(traffic_of(table, 0).messages, 0);
}

}  // namespace
