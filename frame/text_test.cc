#include "frame/text.h"

#include <gtest/gtest.h>

#include <limits>

TEST(TextTest, StrprintfHandlesTextsLongerThanItsFirstBuffer) {
  std::string long_word(1000, 'x');
  EXPECT_EQ(strprintf("<%s>%d", long_word.c_str(), 7), "<" + long_word + ">7");
}

TEST(TextTest, DecimalPrefixReadsLikeAtol) {
  const struct {
    const char* text;
    std::int32_t value;
  } cases[] = {
      {"500", 500},
      {"12abc", 12},
      {"abc", 0},
      {"", 0},
      {"  -7", -7},
      {"+42", 42},
      {"2147483647", std::numeric_limits<std::int32_t>::max()},
      {"99999999999999999999", std::numeric_limits<std::int32_t>::max()},
      {"-99999999999999999999", std::numeric_limits<std::int32_t>::min()},
  };
  for (const auto& c : cases) EXPECT_EQ(decimal_prefix_i32(c.text), c.value) << c.text;
}

TEST(TextTest, WordsAreSeparatedByAnyWhiteSpace) {
  std::vector<std::string_view> words = split_words(" \thudson\t c:\\x \r\v\f y ");
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0], "hudson");
  EXPECT_EQ(words[1], "c:\\x");
  EXPECT_EQ(words[2], "y");
  EXPECT_TRUE(split_words(" \t ").empty());
}

TEST(TextTest, ShownNamesHaveTheirControlCharactersEscaped) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"IN\\0000FFF6.MO0", "IN\\0000FFF6.MO0"},  // the backslash stays as it is
      {"a\nb", "a\\nb"},
      {"a\r\n! forged", "a\\r\\n! forged"},
      {"tab\there", "tab\\there"},
      {std::string("\x01\x1f\x7f", 3), "\\x01\\x1f\\x7f"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"\x80\xe9 CP437 letters", "\x80\xe9 CP437 letters"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(shown_name(c.text), c.shown) << c.shown;
}
