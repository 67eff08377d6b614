#include "compose/charset.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "host/charset_conversion.h"

namespace {

struct Case {
  const char* utf8;
  Charset charset;
  const char* want;
  int approximated;
};

TEST(CharsetTest, EachCharacterTakesItsByteItsAsciiFormOrAQuestionMark) {
  const Case cases[] = {
      {"plain ASCII", Charset::cp437, "plain ASCII", 0},
      // The set's own characters, in both sets.
      {"Grüße", Charset::cp437, "Gr\x81\xE1" "e", 0},
      {"Grüße", Charset::latin1, "Gr\xFC\xDF" "e", 0},
      {"café ½ £", Charset::cp437, "caf\x82 \xAB \x9C", 0},
      {"café ½ £", Charset::latin1, "caf\xE9 \xBD \xA3", 0},
      // Box characters and Greek letters are CP437's, not LATIN-1's.
      {"┌─┐ π", Charset::cp437, "\xDA\xC4\xBF \xE3", 0},
      {"┌─┐ π", Charset::latin1, "??? ?", 4},
      // LATIN-1's letters that CP437 lacks take their ASCII forms.
      {"Ångström São Ø", Charset::cp437, "\x8Fngstr\x94m Sao O", 2},
      {"Ångström São Ø", Charset::latin1, "\xC5ngstr\xF6m S\xE3o \xD8", 0},
      // Beyond both sets: typographic signs and letters of other languages.
      {"“quoted” – ‘x’…", Charset::latin1, "\"quoted\" - 'x'...", 6},
      {"10 € ™", Charset::cp437, "10 EUR (TM)", 2},
      {"Łódź Œuvre", Charset::latin1, "L\xF3" "dz OEuvre", 3},
      {"Привет", Charset::cp437, "??????", 6},
      {"\xEF\xBB\xBFstart", Charset::cp437, "start", 1},  // a byte order mark is dropped
  };
  for (const Case& c : cases) {
    int approximated = -1;
    EXPECT_EQ(from_utf8(c.utf8, c.charset, &approximated), c.want) << c.utf8 << " in " << charset_name(c.charset);
    EXPECT_EQ(approximated, c.approximated) << c.utf8 << " in " << charset_name(c.charset);
  }
}

TEST(CharsetTest, MalformedUtf8AndControlCharactersBecomeQuestionMarks) {
  const Case cases[] = {
      {"a\xFF" "b", Charset::cp437, "a?b", 1},        // no UTF-8 byte
      {"a\x80" "b", Charset::latin1, "a?b", 1},       // a stray continuation byte
      {"a\xC3", Charset::latin1, "a?", 1},            // cut short at the end
      {"\xC3(", Charset::latin1, "?(", 1},            // cut short before another character
      {"\xC0\xAF", Charset::latin1, "??", 2},         // an overlong "/"
      {"\xED\xA0\x80", Charset::cp437, "???", 3},     // a surrogate
      {"\xF4\x90\x80\x80", Charset::cp437, "????", 4},  // past U+10FFFF
      // A kludge's ^A, or any other control character, cannot be given; tab
      // and the line ends stay for the lines of the body.
      {"\x01MSGID: forged", Charset::cp437, "?MSGID: forged", 1},
      {"a\tb\r\nc\x7F\x1B", Charset::cp437, "a\tb\r\nc??", 2},
      {"\xC2\x85", Charset::latin1, "?", 1},  // a C1 control
  };
  for (const Case& c : cases) {
    int approximated = -1;
    EXPECT_EQ(from_utf8(c.utf8, c.charset, &approximated), c.want) << testing::PrintToString(std::string(c.utf8));
    EXPECT_EQ(approximated, c.approximated) << testing::PrintToString(std::string(c.utf8));
  }
}

// The C library's converter is the other side: every upper byte of each
// set, turned into UTF-8 by it, comes back as the byte itself.
std::string utf8_of(const char* set, char byte) { return host::to_utf8(std::string(1, byte), set).value_or(""); }

TEST(CharsetTest, EveryUpperByteOfBothSetsComesBackFromItsCharacter) {
  const struct {
    Charset charset;
    const char* iconv_name;
    int first;
  } sets[] = {{Charset::cp437, "CP437", 0x80}, {Charset::latin1, "ISO-8859-1", 0xA0}};
  for (const auto& set : sets) {
    for (int byte = set.first; byte <= 0xFF; ++byte) {
      const std::string utf8 = utf8_of(set.iconv_name, static_cast<char>(byte));
      ASSERT_FALSE(utf8.empty()) << set.iconv_name << " byte " << byte;
      int approximated = -1;
      EXPECT_EQ(from_utf8(utf8, set.charset, &approximated), std::string(1, static_cast<char>(byte)))
          << set.iconv_name << " byte " << byte;
      EXPECT_EQ(approximated, 0);
    }
  }
}

// Whatever bytes are given, what comes out holds no control character but
// tab and the line ends, and ASCII passes through unchanged.
TEST(CharsetTest, NoInputGivesAControlCharacterAndAsciiStaysAsItIs) {
  std::mt19937 random(2026);
  for (int round = 0; round < 20000; ++round) {
    std::string input(random() % 24, '\0');
    for (char& c : input) c = static_cast<char>(random() % 256);
    for (Charset charset : {Charset::cp437, Charset::latin1}) {
      const std::string out = from_utf8(input, charset);
      for (unsigned char c : out) {
        const bool control = c < 0x20 || c == 0x7F || (charset == Charset::latin1 && c >= 0x80 && c < 0xA0);
        ASSERT_FALSE(control && c != '\t' && c != '\n' && c != '\r') << testing::PrintToString(input);
      }
      std::string ascii;
      for (char c : input) {
        if (c >= 0x20 && c < 0x7F) ascii.push_back(c);
      }
      ASSERT_EQ(from_utf8(ascii, charset), ascii);
    }
  }
}

// LATIN-1 text (under a locale of that set) becomes UTF-8 byte for byte, so
// that written in LATIN-1 again it is what it was.
TEST(CharsetTest, Latin1TextComesBackWhole) {
  std::string every;
  for (int byte = 1; byte < 256; ++byte) every += static_cast<char>(byte);
  const std::string utf8 = latin1_to_utf8(every);
  EXPECT_EQ(utf8.size(), 127u + 2 * 128u);
  std::string printable;
  for (int byte = 0x20; byte < 256; ++byte) {
    if (byte != 0x7F && (byte < 0x80 || byte >= 0xA0)) printable += static_cast<char>(byte);
  }
  EXPECT_EQ(from_utf8(latin1_to_utf8(printable), Charset::latin1), printable);
  EXPECT_EQ(latin1_to_utf8("Gr\xFC\xDF" "e"), "Gr\xC3\xBC\xC3\x9F" "e");
}

TEST(CharsetTest, TheChrsKludgeNamesTheSetAtLevelTwo) {
  EXPECT_STREQ(chrs_value(Charset::cp437), "CP437 2");
  EXPECT_STREQ(chrs_value(Charset::latin1), "LATIN-1 2");
}

}  // namespace
