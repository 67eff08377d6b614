#include "packet/message_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(FindTextTest, FirstCharacterExactTheRestWithoutCase) {
  const struct {
    std::string text;
    std::size_t n;
    const char* needle;
    std::optional<std::size_t> behind;
  } cases[] = {
      {"AREA:X\r", 100, "AREA:", 5},
      {"Area:X\r", 100, "AREA:", 5},
      {"area:X\r", 100, "AREA:", std::nullopt},
      {"xx AREA:", 100, "AREA:", 8},
      {"AAREA:", 100, "AREA:", 6},        // a failed start does not hide a match behind it
      {"xxAREA:", 2, "AREA:", std::nullopt},
      {"xxAREA:", 3, "AREA:", 7},         // only the first character must lie within n
      {"AREA", 100, "AREA:", std::nullopt},
      {"SEEN-BY: 1/2", 100, "SEEN-BY:", 8},
      {"Seen-by: 1/2", 100, "SEEN-BY:", 8},
      {" * ORIGIN: x", 100, " * Origin:", 10},
      {std::string("A\0REA:AREA:", 11), 100, "AREA:", 11},
      {"", 100, "AREA:", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_text(c.text, c.n, c.needle), c.behind) << c.text;
}

TEST(FindTextTest, BackwardSearchIsExactAndSkipsTheLastCharacter) {
  const struct {
    std::string text;
    std::size_t start;
    std::optional<std::size_t> pos;
  } cases[] = {
      {"a\r---\rb\r--- x\rc\r", 0, 8},
      {"a\r----\r", 0, 3},         // of a longer run, its last three dashes
      {"text---", 0, std::nullopt},  // the final characters belong to no occurrence
      {"text---\r", 0, 4},
      {"--- x\r", 1, std::nullopt},   // before the start
      {"--- x\r", 0, 0},
      {"", 0, std::nullopt},
      {"-\r", 0, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_text_backward(c.text, c.start, "---"), c.pos) << c.text;
}

TEST(FindAreaTagTest, TagRules) {
  const struct {
    std::string text;
    std::size_t n;  // 0: the whole text
    std::optional<std::string> tag;
  } cases[] = {
      {"AREA:NET.CHAT\rHello\r", 0, "NET.CHAT"},
      {"Area:net.chat\r", 0, "net.chat"},
      {"area:NET.CHAT\r", 0, std::nullopt},
      {"Hello\rAREA:LOCAL\rmore\r", 0, "LOCAL"},
      {"AREA:" + std::string(20, 'T') + "\r", 0, std::string(20, 'T')},
      {"AREA:" + std::string(21, 'T') + "\r", 0, std::nullopt},
      {"AREA:\r", 0, ""},
      {"AREA:         LOCAL\r", 0, "LOCAL"},  // nine spaces are skipped
      {"AREA:          LOCAL\r", 0, " LOCAL"},  // the tenth is not
      {"AREA:LOCAL \r", 0, "LOCAL "},
      {"AREA:LOCAL\r\nHello\r", 0, "LOCAL"},
      {"AREA:LOCAL", 0, std::nullopt},  // no CR
      {"AREA:LOCAL\n", 0, std::nullopt},
      // The count of the stray import: "AREA:" within 81 bytes, its CR within
      // 81 bytes of the tag's first character.
      {std::string(80, 'x') + "AREA:LOCAL\r", 81, "LOCAL"},
      {std::string(81, 'x') + "AREA:LOCAL\r", 81, std::nullopt},
      {"AREA:" + std::string(5, ' ') + std::string(20, 'T') + "\r", 81, std::string(20, 'T')},
      {"AREA:LOCAL\r", 5, std::nullopt},
      {"AREA:LOCAL\r", 11, "LOCAL"},
  };
  for (const auto& c : cases) {
    std::optional<AreaTag> tag = find_area_tag(c.text, c.n == 0 ? c.text.size() : c.n);
    ASSERT_EQ(tag.has_value(), c.tag.has_value()) << c.text;
    if (tag) {
      EXPECT_EQ(c.text.substr(tag->pos, tag->length), *c.tag);
    }
  }
}

TEST(TearRewriteTest, EverythingAfterTheLastDashesIsReplaced) {
  const std::string tear = " Mirlet 1.00/b\r";
  const std::string long_origin = " * Origin: " + std::string(150, 'o') + "\r";
  const struct {
    std::string text;
    std::string rewritten;  // empty: unchanged
    std::string origin;
  } cases[] = {
      {"Hi\r--- Editor\r * Origin: Home (2:250/10.5)\r", "Hi\r---" + tear, " * Origin: Home (2:250/10.5)\r"},
      {"Hi\r--- Editor\r * Origin: Home\r\nmore\r", "Hi\r---" + tear, " * Origin: Home\r"},  // up to the LF
      {"Hi\r--- Editor\r * Origin: A\rSEEN-BY: 1/2\r", "Hi\r---" + tear, " * Origin: A\rSEEN-BY: 1/2\r"},  // no LF: runs on
      {"Hi\r--- Editor\r" + long_origin, "Hi\r---" + tear, long_origin.substr(0, 120)},
      {"Hi\r---" + std::string(300, 'x') + " * Origin: far\r", "Hi\r---" + tear, ""},  // not within 300 bytes
      {"Hi\r--- Editor\r", "Hi\r---" + tear, ""},
      {"Hi\r----- Editor\r * Origin: A\r", "Hi\r-----" + tear, " * Origin: A\r"},  // the last three of a longer run
      {"Hi\r--- x\r * Origin: A---B\r", "Hi\r--- x\r * Origin: A---" + tear, ""},  // "---" inside the origin
      {"No tear line\r", "", ""},
      {"Only at the end---", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    const TearRewrite r = rewrite_tear_line(c.text, tear);
    EXPECT_EQ(r.rewritten, !c.rewritten.empty()) << c.text.substr(0, 30);
    EXPECT_EQ(r.text, c.rewritten.empty() ? c.text : c.rewritten) << c.text.substr(0, 30);
    EXPECT_EQ(r.origin, c.origin) << c.text.substr(0, 30);
  }
}

}  // namespace
