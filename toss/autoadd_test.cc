#include "toss/autoadd.h"

#include <filesystem>
#include <string>
#include <vector>

#include "frame/log.h"
#include "toss/inbound.h"
#include "toss/toss_test_support.h"

namespace {

using testing_support::FixtureMessage;

class AutoAddTest : public TossTest {
 protected:
  AutoAddTest() {
    run_.config.autoadd = true;
    run_.config.skip_netmail_import = true;
    run_.config.areas_path = "AREAS.BBS";
    write("AREAS.BBS", kAreas);
  }

  // Tosses a packet of `messages` with the log open; returns the log.
  std::string toss(const std::vector<FixtureMessage>& messages) {
    write_packet("00000001.PKT", packet_of(messages));
    EXPECT_TRUE(log_open("POINT.LOG"));
    toss_inbound(run_);
    log_close();
    return read("POINT.LOG");
  }

  // The boards of the base's messages, in order.
  std::vector<int> boards() {
    std::vector<int> out;
    for (const BaseMessage& m : base_messages()) out.push_back(m.header.board);
    return out;
  }

  std::size_t netmail_count() const { return testing_support::list_dir(path("NET")).size() - 1; }  // not .keep

  // The areas of the fixture's area table.
  static constexpr const char* kAreas = "; the point's areas\r\n1 LOCAL\r\n2 NET.CHAT\r\n3 FIDO.TEST\r\n0 ZERO\r\n300 FAR\r\n";
};

FixtureMessage echo(const std::string& tag, const std::string& body) {
  return fixture_message("AREA:" + tag + "\r" + body + "\r");
}

// A new area takes the lowest board that no area has, that is not the
// board for duplicates and holds no message; its messages go there, the
// areas file gains its line, and the log and the console say so.
TEST_F(AutoAddTest, EchomailOfANewAreaAddsItWithTheFirstFreeBoard) {
  // Board 4 holds a message of an area dropped from the areas file since.
  run_.areas.push_back({4, "OLD.AREA"});
  toss({echo("OLD.AREA", "old")});
  run_.areas.pop_back();
  run_.config.dupes_board = 5;
  console_.out.clear();
  const std::string log = toss({echo("NEW.AREA", "one"), echo("LOCAL", "local"), echo("new.area", "two"),
                                echo("ANOTHER", "three")});
  EXPECT_EQ(boards(), (std::vector<int>{4, 6, 1, 6, 7}));
  EXPECT_EQ(netmail_count(), 0u);
  EXPECT_EQ(read("AREAS.BBS"), std::string(kAreas) + "6 NEW.AREA\r\n7 ANOTHER\r\n");
  EXPECT_NE(log.find("New area NEW.AREA added to the areas file AREAS.BBS as board 6"), std::string::npos) << log;
  EXPECT_NE(log.find("New area ANOTHER added to the areas file AREAS.BBS as board 7"), std::string::npos) << log;
  EXPECT_NE(console_.out.find("  New area NEW.AREA added to the areas file as board 6\n"), std::string::npos)
      << console_.out;
  EXPECT_EQ(run_.config.area_count, 2);  // the fixture's count started at 0
}

// Where the area cannot be added, its echomail goes to the netmail folder
// as without `autoadd`, and the areas file stays as it was.
TEST_F(AutoAddTest, AnAreaThatCannotBeAddedGoesToTheNetmailFolder) {
  std::string all_boards;
  for (int b = 1; b <= 200; ++b) all_boards += std::to_string(b) + " AREA" + std::to_string(b) + "\r\n";
  const struct {
    const char* label;
    bool autoadd;
    std::string areas;  // the areas file (the run's table stays the fixture's)
    std::string tag;
    const char* logged;  // empty: nothing said
  } cases[] = {
      {"without autoadd", false, kAreas, "NEW.AREA", ""},
      {"a tag that cannot stand in the file", true, kAreas, ";NEW", "Area ;NEW not added: its tag cannot stand"},
      {"every board taken", true, all_boards, "NEW.AREA", "Area NEW.AREA not added: every board of the message base is taken"},
      {"an area carried with a board outside the base", true, kAreas, "ZERO", ""},
  };
  for (const auto& c : cases) {
    reset_point();
    run_.config.autoadd = c.autoadd;
    write("AREAS.BBS", c.areas);
    const std::string log = toss({echo(c.tag, "text")});
    EXPECT_EQ(netmail_count(), 1u) << c.label;
    EXPECT_TRUE(boards().empty()) << c.label;
    EXPECT_EQ(read("AREAS.BBS"), c.areas) << c.label;
    EXPECT_EQ(log.find("New area"), std::string::npos) << c.label << "\n" << log;
    if (*c.logged != '\0') {
      EXPECT_NE(log.find(c.logged), std::string::npos) << c.label << "\n" << log;
    }
    EXPECT_FALSE(run_.later_error.has_value()) << c.label;
    std::remove(path("POINT.LOG").c_str());
  }
}

// An area the user added to the file since the run read it is taken as it
// stands there, and the file is not written.
TEST_F(AutoAddTest, AnAreaTheFileNamesAlreadyIsTakenFromIt) {
  const std::string areas = std::string(kAreas) + "9 New.Area\r\n";
  write("AREAS.BBS", areas);
  const std::string log = toss({echo("NEW.AREA", "one")});
  EXPECT_EQ(boards(), (std::vector<int>{9}));
  EXPECT_EQ(read("AREAS.BBS"), areas);
  EXPECT_EQ(log.find("New area"), std::string::npos) << log;
}

// An areas file that cannot be rewritten leaves the area out; the run
// stores the message in the netmail folder, goes on and ends with the error.
TEST_F(AutoAddTest, AnAreasFileThatCannotBeRewrittenEndsTheRunWithItsError) {
  std::filesystem::create_directory(path("AREAS.$$$"));  // where the new file would be written
  const std::string log = toss({echo("NEW.AREA", "one"), echo("LOCAL", "local")});
  EXPECT_EQ(boards(), (std::vector<int>{1}));
  EXPECT_EQ(netmail_count(), 1u);
  EXPECT_EQ(read("AREAS.BBS"), kAreas);
  EXPECT_EQ(run_.later_error, FatalError::write_areas);
  EXPECT_NE(log.find("Area NEW.AREA not added: unable to rewrite the areas file AREAS.BBS"), std::string::npos) << log;
}

}  // namespace
