/*
 * Expands templates with two places each and compares the resulting words, or the absence of a
 * result. The first test varies the template over ordinary values; the second keeps the template
 * plain and puts blanks and placeholders into the values.
 */
#include "frame/command_template.h"

#include <gtest/gtest.h>

namespace {

using Words = std::optional<std::vector<std::string>>;

TEST(CommandTemplate, EachPlaceBecomesPartOfOneWord) {
  const std::vector<TemplatePlace> places = {{'a', "/in/0000FFF6.MO0"}, {'d', "/in/.scratch"}};
  const struct {
    const char* text;
    Words words;
  } cases[] = {
      {"arc xo %a %d", std::vector<std::string>{"arc", "xo", "/in/0000FFF6.MO0", "/in/.scratch"}},
      {"  unrar   e -y  %a  %d/  ", std::vector<std::string>{"unrar", "e", "-y", "/in/0000FFF6.MO0", "/in/.scratch/"}},
      {"lha xw=%d %a", std::vector<std::string>{"lha", "xw=/in/.scratch", "/in/0000FFF6.MO0"}},
      {"x %a%d %a", std::vector<std::string>{"x", "/in/0000FFF6.MO0/in/.scratch", "/in/0000FFF6.MO0"}},
      {"x %%a %d %f", std::vector<std::string>{"x", "%/in/0000FFF6.MO0", "/in/.scratch", "%f"}},
      {"x %a %", std::nullopt},  // no %d
      {"x %d", std::nullopt},    // no %a
      {"%A %D", std::nullopt},   // the letters are case-sensitive
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  // The template is streamed so that a failing row of the table names itself.
  for (const auto& c : cases) EXPECT_EQ(expand_command_template(c.text, places), c.words) << c.text;
}

TEST(CommandTemplate, TextsPutInAreNeverExpandedAgainNorSplit) {
  // Each text holds the other's placeholder, so a second pass over the result would be seen.
  const std::vector<TemplatePlace> places = {{'a', "/my mail/%d.mo0"}, {'d', "/x %a y"}};
  EXPECT_EQ(expand_command_template("unpack %a %d", places),
            (Words{std::vector<std::string>{"unpack", "/my mail/%d.mo0", "/x %a y"}}));
}

}  // namespace
