/*
 * Turns UTF-8 text into CP437 or LATIN-1, one code point at a time, and LATIN-1 text into UTF-8.
 * from_utf8 drives the conversion: next_code_point decodes and moves the index, byte_of looks for
 * a byte of the set, ascii_form is asked only when there is none, and "?" stands for what neither
 * can give. The tables are constant and nothing is kept between calls, so a result depends on the
 * arguments alone.
 */
#include "compose/charset.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>

#include "host/cp437.h"
#include "host/utf8.h"

namespace {

// The ASCII forms of characters a set may lack, by code point.  The set's
// own character is always taken first: "é" is byte 0x82 of CP437, and only
// a set without it would write "e".
struct Transliteration {
  std::uint32_t code_point;
  const char* ascii;
};
// A new entry goes in at its place by code point, or the assertion below stops the build. An empty
// form, as for U+200B and U+FEFF, drops the character from the output, though it still counts as
// approximated.
constexpr Transliteration kTransliterations[] = {
    {0x00A0, " "},   {0x00A1, "!"},   {0x00A2, "c"},   {0x00A3, "GBP"}, {0x00A5, "JPY"}, {0x00A6, "|"},
    {0x00A7, "S."},  {0x00A8, "\""},  {0x00A9, "(C)"}, {0x00AA, "a"},   {0x00AB, "<<"},  {0x00AC, "-"},
    {0x00AD, "-"},   {0x00AE, "(R)"}, {0x00AF, "-"},   {0x00B0, "o"},   {0x00B1, "+/-"}, {0x00B2, "2"},
    {0x00B3, "3"},   {0x00B4, "'"},   {0x00B5, "u"},   {0x00B6, "P."},  {0x00B7, "."},   {0x00B8, ","},
    {0x00B9, "1"},   {0x00BA, "o"},   {0x00BB, ">>"},  {0x00BC, "1/4"}, {0x00BD, "1/2"}, {0x00BE, "3/4"},
    {0x00BF, "?"},   {0x00C0, "A"},   {0x00C1, "A"},   {0x00C2, "A"},   {0x00C3, "A"},   {0x00C4, "A"},
    {0x00C5, "A"},   {0x00C6, "AE"},  {0x00C7, "C"},   {0x00C8, "E"},   {0x00C9, "E"},   {0x00CA, "E"},
    {0x00CB, "E"},   {0x00CC, "I"},   {0x00CD, "I"},   {0x00CE, "I"},   {0x00CF, "I"},   {0x00D0, "D"},
    {0x00D1, "N"},   {0x00D2, "O"},   {0x00D3, "O"},   {0x00D4, "O"},   {0x00D5, "O"},   {0x00D6, "O"},
    {0x00D7, "x"},   {0x00D8, "O"},   {0x00D9, "U"},   {0x00DA, "U"},   {0x00DB, "U"},   {0x00DC, "U"},
    {0x00DD, "Y"},   {0x00DE, "Th"},  {0x00DF, "ss"},  {0x00E0, "a"},   {0x00E1, "a"},   {0x00E2, "a"},
    {0x00E3, "a"},   {0x00E4, "a"},   {0x00E5, "a"},   {0x00E6, "ae"},  {0x00E7, "c"},   {0x00E8, "e"},
    {0x00E9, "e"},   {0x00EA, "e"},   {0x00EB, "e"},   {0x00EC, "i"},   {0x00ED, "i"},   {0x00EE, "i"},
    {0x00EF, "i"},   {0x00F0, "d"},   {0x00F1, "n"},   {0x00F2, "o"},   {0x00F3, "o"},   {0x00F4, "o"},
    {0x00F5, "o"},   {0x00F6, "o"},   {0x00F7, "/"},   {0x00F8, "o"},   {0x00F9, "u"},   {0x00FA, "u"},
    {0x00FB, "u"},   {0x00FC, "u"},   {0x00FD, "y"},   {0x00FE, "th"},  {0x00FF, "y"},   {0x0100, "A"},
    {0x0101, "a"},   {0x0102, "A"},   {0x0103, "a"},   {0x0104, "A"},   {0x0105, "a"},   {0x0106, "C"},
    {0x0107, "c"},   {0x010C, "C"},   {0x010D, "c"},   {0x010E, "D"},   {0x010F, "d"},   {0x0110, "D"},
    {0x0111, "d"},   {0x0112, "E"},   {0x0113, "e"},   {0x0118, "E"},   {0x0119, "e"},   {0x011A, "E"},
    {0x011B, "e"},   {0x011E, "G"},   {0x011F, "g"},   {0x012A, "I"},   {0x012B, "i"},   {0x0130, "I"},
    {0x0131, "i"},   {0x0141, "L"},   {0x0142, "l"},   {0x0143, "N"},   {0x0144, "n"},   {0x0147, "N"},
    {0x0148, "n"},   {0x014C, "O"},   {0x014D, "o"},   {0x0150, "O"},   {0x0151, "o"},   {0x0152, "OE"},
    {0x0153, "oe"},  {0x0158, "R"},   {0x0159, "r"},   {0x015A, "S"},   {0x015B, "s"},   {0x015E, "S"},
    {0x015F, "s"},   {0x0160, "S"},   {0x0161, "s"},   {0x0162, "T"},   {0x0163, "t"},   {0x0164, "T"},
    {0x0165, "t"},   {0x016A, "U"},   {0x016B, "u"},   {0x016E, "U"},   {0x016F, "u"},   {0x0170, "U"},
    {0x0171, "u"},   {0x0178, "Y"},   {0x0179, "Z"},   {0x017A, "z"},   {0x017B, "Z"},   {0x017C, "z"},
    {0x017D, "Z"},   {0x017E, "z"},   {0x0192, "f"},   {0x0218, "S"},   {0x0219, "s"},   {0x021A, "T"},
    {0x021B, "t"},   {0x02C6, "^"},   {0x02DC, "~"},   {0x2002, " "},   {0x2003, " "},   {0x2009, " "},
    {0x200B, ""},    {0x2010, "-"},   {0x2011, "-"},   {0x2013, "-"},   {0x2014, "-"},   {0x2018, "'"},
    {0x2019, "'"},   {0x201A, "'"},   {0x201C, "\""},  {0x201D, "\""},  {0x201E, "\""},  {0x2020, "+"},
    {0x2022, "*"},   {0x2026, "..."}, {0x2030, "%o"},  {0x2032, "'"},   {0x2033, "\""},  {0x2039, "<"},
    {0x203A, ">"},   {0x20AC, "EUR"}, {0x2122, "(TM)"}, {0x2190, "<-"}, {0x2192, "->"},  {0x2212, "-"},
    {0x2248, "~"},   {0x2260, "!="},  {0x2264, "<="},  {0x2265, ">="},  {0xFEFF, ""},
};

// ascii_form finds its entry by halving the table.
static_assert(std::is_sorted(std::begin(kTransliterations), std::end(kTransliterations),
                             [](const Transliteration& a, const Transliteration& b) { return a.code_point < b.code_point; }));

// The byte of `code_point` in `charset`, or none when the set lacks it.
std::optional<char> byte_of(std::uint32_t code_point, Charset charset) {
  // ASCII is the same in both sets. Control characters pass here too, so from_utf8 has to sift
  // them out before it asks.
  if (code_point < 0x80) return static_cast<char>(code_point);
  if (charset == Charset::latin1) {
    // 0x80 to 0x9F are left out: in LATIN-1 they are control codes, not printable characters.
    if (code_point >= 0xA0 && code_point <= 0xFF) return static_cast<char>(code_point);
    return std::nullopt;
  }
  const auto* found = std::find(std::begin(kCp437High), std::end(kCp437High), code_point);
  if (found == std::end(kCp437High)) return std::nullopt;
  // The place in the table is the distance from 0x80: "é", found at index 2, gives 0x82.
  return static_cast<char>(0x80 + (found - std::begin(kCp437High)));
}

// Null means that there is no form, while an empty string is a form; callers must test the
// pointer, not the text.
const char* ascii_form(std::uint32_t code_point) {
  const auto* end = std::end(kTransliterations);
  const auto* found = std::lower_bound(std::begin(kTransliterations), end, code_point,
                                       [](const Transliteration& t, std::uint32_t c) { return t.code_point < c; });
  // The search stops at the first entry not below the code point, which may belong to another
  // character: U+0109 lands on U+010C. Past the last entry there is nothing to read, so `end` is
  // tested first.
  return found != end && found->code_point == code_point ? found->ascii : nullptr;
}

}  // namespace

// The lead byte tells how many bytes follow, and each of those adds six bits. For "€", E2 82 AC:
// 0xE2 & 0x0F is 2, then (2 << 6) | 0x02 is 0x82, then (0x82 << 6) | 0x2C is 0x20AC.
std::optional<std::uint32_t> next_code_point(std::string_view text, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  // Moved before anything can fail, so that a loop over malformed text still gets on by a byte
  // each time and ends.
  ++i;
  if (lead < 0x80) return lead;
  int more = 0;
  std::uint32_t value = 0;
  std::uint32_t least = 0;
  if ((lead & 0xE0) == 0xC0) {
    more = 1, value = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    more = 2, value = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    more = 3, value = lead & 0x07, least = 0x10000;
  } else {
    // Here come 0x80 to 0xBF, which can only continue a character, and 0xF8 to 0xFF, which begin
    // none.
    return std::nullopt;
  }
  // `i` takes over `j` only once the whole character has proved good. After a failure the caller
  // goes on right behind the lead byte, so in C3 28 the "(" is still read as itself.
  std::size_t j = i;
  for (int k = 0; k < more; ++k, ++j) {
    if (j >= text.size() || (static_cast<unsigned char>(text[j]) & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (static_cast<unsigned char>(text[j]) & 0x3F);
  }
  // `least` is the smallest value that needs this many bytes: C0 AF decodes to 0x2F, below 0x80,
  // and is refused as overlong.
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  i = j;
  return value;
}

std::string latin1_to_utf8(std::string_view latin1) {
  std::string out;
  // A lower bound only: each byte from 0x80 up becomes two, and the string grows as needed.
  out.reserve(latin1.size());
  // A byte of LATIN-1 is the code point of its value.
  for (const char c : latin1) host::append_utf8(out, static_cast<unsigned char>(c));
  return out;
}

const char* chrs_value(Charset charset) { return charset == Charset::cp437 ? "CP437 2" : "LATIN-1 2"; }

const char* charset_name(Charset charset) { return charset == Charset::cp437 ? "CP437" : "LATIN-1"; }

std::string from_utf8(std::string_view utf8, Charset charset, int* approximated) {
  std::string out;
  out.reserve(utf8.size());
  int other = 0;
  // The loop has no step of its own, since next_code_point moves `i`.
  for (std::size_t i = 0; i < utf8.size();) {
    const std::optional<std::uint32_t> c = next_code_point(utf8, i);
    // Tested before byte_of, which would hand 0x01 or 0x7F through as they are.
    const bool control = c && (*c < 0x20 || *c == 0x7F || (*c >= 0x80 && *c < 0xA0)) && *c != '\t' && *c != '\n' &&
                         *c != '\r';
    if (c && !control) {
      if (const std::optional<char> byte = byte_of(*c, charset)) {
        out.push_back(*byte);
        continue;
      }
      if (const char* ascii = ascii_form(*c)) {
        out += ascii;
        // One for the character, however long its form: "€" written as "EUR" adds 1.
        ++other;
        continue;
      }
    }
    out.push_back('?');
    ++other;
  }
  // Assigned, not added, so a caller that sums over several texts keeps its own total.
  if (approximated != nullptr) *approximated = other;
  return out;
}
