/*
 * Finds the charset a message names, converts its bytes to UTF-8 and measures the converted text.
 * For the 8-bit charsets, conversion and measuring both go through table_of and dropped_control,
 * which is what keeps their results alike; a change to one path needs the same change in the
 * other. Charset names are looked up in one list in both directions, so the order of that list
 * matters. The measuring tables are built on first use and stay unchanged afterwards.
 */
#include "nntp/charset.h"

#include <array>
#include <cstdint>

#include "compose/charset.h"
#include "host/ascii.h"
#include "host/cp437.h"
#include "host/utf8.h"

namespace {

// CP850: bytes 0x80..0xFF.
constexpr char16_t kCp850[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};
// CP866: bytes 0x80..0xFF.
constexpr char16_t kCp866[128] = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
    0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,
};
// KOI8-R: bytes 0x80..0xFF.
constexpr char16_t kKoi8r[128] = {
    0x2500, 0x2502, 0x250C, 0x2510, 0x2514, 0x2518, 0x251C, 0x2524,
    0x252C, 0x2534, 0x253C, 0x2580, 0x2584, 0x2588, 0x258C, 0x2590,
    0x2591, 0x2592, 0x2593, 0x2320, 0x25A0, 0x2219, 0x221A, 0x2248,
    0x2264, 0x2265, 0x00A0, 0x2321, 0x00B0, 0x00B2, 0x00B7, 0x00F7,
    0x2550, 0x2551, 0x2552, 0x0451, 0x2553, 0x2554, 0x2555, 0x2556,
    0x2557, 0x2558, 0x2559, 0x255A, 0x255B, 0x255C, 0x255D, 0x255E,
    0x255F, 0x2560, 0x2561, 0x0401, 0x2562, 0x2563, 0x2564, 0x2565,
    0x2566, 0x2567, 0x2568, 0x2569, 0x256A, 0x256B, 0x256C, 0x00A9,
    0x044E, 0x0430, 0x0431, 0x0446, 0x0434, 0x0435, 0x0444, 0x0433,
    0x0445, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E,
    0x043F, 0x044F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0436, 0x0432,
    0x044C, 0x044B, 0x0437, 0x0448, 0x044D, 0x0449, 0x0447, 0x044A,
    0x042E, 0x0410, 0x0411, 0x0426, 0x0414, 0x0415, 0x0424, 0x0413,
    0x0425, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E,
    0x041F, 0x042F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0416, 0x0412,
    0x042C, 0x042B, 0x0417, 0x0428, 0x042D, 0x0429, 0x0427, 0x042A,
};

// CP437 is host/cp437.h's table; Latin-1 is its own: byte b is U+00b.

struct NamedCharset {
  std::string_view name;
  MessageCharset charset;
};

// The names CHRS kludges use, upper case; the first of each charset is its
// own name.
constexpr NamedCharset kNames[] = {
    {"CP437", MessageCharset::cp437},     {"CP850", MessageCharset::cp850},     {"CP866", MessageCharset::cp866},
    {"LATIN-1", MessageCharset::latin1},  {"KOI8-R", MessageCharset::koi8r},    {"UTF-8", MessageCharset::utf8},
    {"IBMPC", MessageCharset::cp437},     {"IBM437", MessageCharset::cp437},    {"ASCII", MessageCharset::cp437},
    {"US-ASCII", MessageCharset::cp437},  {"+7_FIDO", MessageCharset::cp866},   {"+7", MessageCharset::cp866},
    {"ISO-8859-1", MessageCharset::latin1}, {"LATIN1", MessageCharset::latin1}, {"ISO8859-1", MessageCharset::latin1},
    {"KOI8", MessageCharset::koi8r},      {"KOI8R", MessageCharset::koi8r},     {"UTF8", MessageCharset::utf8},
};

// Null for Latin-1 and for UTF-8. Callers read null as "the byte is its own code point", which
// holds for Latin-1 alone, so UTF-8 has to be handled before the table is used.
const char16_t* table_of(MessageCharset charset) {
  switch (charset) {
    case MessageCharset::cp437: return kCp437High;
    case MessageCharset::cp850: return kCp850;
    case MessageCharset::cp866: return kCp866;
    case MessageCharset::koi8r: return kKoi8r;
    case MessageCharset::latin1:
    case MessageCharset::utf8: break;
  }
  return nullptr;
}

// Carriage return and line feed are dropped too, so a text has to be split into lines before it is
// converted, or its lines run together. Bytes from 0x80 on are not controls here in any charset.
bool dropped_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

// What each byte of an 8-bit charset becomes in UTF-8, for measuring a line
// without converting it: its UTF-8 bytes (0: dropped) and whether it is
// printable ASCII (or dropped, which leaves a line as it was).
struct ByteMeasures {
  std::array<std::uint8_t, 256> utf8_bytes{};
  std::array<bool, 256> plain{};
};

ByteMeasures byte_measures_of(MessageCharset charset) {
  ByteMeasures m;
  const char16_t* table = table_of(charset);
  for (unsigned c = 0; c < 256; ++c) {
    if (c < 0x80) {
      const bool dropped = dropped_control(static_cast<unsigned char>(c));
      m.utf8_bytes[c] = dropped ? 0 : 1;
      // Tab is the one byte below 0x80 that is kept without being plain: it counts one byte but
      // lies outside 0x20..0x7E.
      m.plain[c] = dropped || (c >= 0x20 && c < 0x7F);
    } else {
      const std::uint32_t code = table == nullptr ? c : table[c - 0x80];
      // UTF-8 takes two bytes below U+0800 and three from there to U+FFFF, and a char16_t entry
      // cannot go higher. In Latin-1, 0xE9 is U+00E9 and takes two; in CP850, 0xC4 is U+2500 and
      // takes three.
      m.utf8_bytes[c] = code < 0x800 ? 2 : 3;
      m.plain[c] = false;
    }
  }
  return m;
}

// The measures of `charset` (not UTF-8), made once: they follow from the
// charset tables alone.
const ByteMeasures& byte_measures(MessageCharset charset) {
  // The order of this list is fixed by the indexes in the switch below; a new 8-bit charset needs
  // an entry in both, and a larger array size.
  static const std::array<ByteMeasures, 5> measures = {
      byte_measures_of(MessageCharset::cp437), byte_measures_of(MessageCharset::cp850),
      byte_measures_of(MessageCharset::cp866), byte_measures_of(MessageCharset::latin1),
      byte_measures_of(MessageCharset::koi8r)};
  switch (charset) {
    case MessageCharset::cp850: return measures[1];
    case MessageCharset::cp866: return measures[2];
    case MessageCharset::latin1: return measures[3];
    case MessageCharset::koi8r: return measures[4];
    case MessageCharset::cp437:
    // UTF-8 has no measures per byte; measure_utf8 deals with it before it asks here.
    case MessageCharset::utf8: break;
  }
  return measures[0];
}

}  // namespace

std::optional<MessageCharset> charset_of_chrs(std::string_view value) {
  const std::size_t start = value.find_first_not_of(" \t");
  // An empty value, or one of blanks alone, names no charset.
  if (start == std::string_view::npos) return std::nullopt;
  value = value.substr(start);
  // With no blank after the name, find_first_of gives npos and substr takes all that is left:
  // "CP866 2" gives "CP866", and "ISO-8859-1" stays whole. What follows the first word is not
  // looked at.
  const std::string_view word = value.substr(0, value.find_first_of(" \t"));
  for (const NamedCharset& n : kNames) {
    if (host::equal_ignoring_case(word, n.name)) return n.charset;
  }
  return std::nullopt;
}

std::string_view message_charset_name(MessageCharset charset) {
  // The first match wins, so an alias put before a charset's own name would be written out in its
  // place: cp866 must meet "CP866" before "+7_FIDO".
  for (const NamedCharset& n : kNames) {
    if (n.charset == charset) return n.name;
  }
  return "CP437";
}

std::string to_utf8(std::string_view bytes, MessageCharset charset) {
  std::string out;
  // A first guess of a quarter more than the input; the string grows by itself when a text of many
  // three-byte characters needs more.
  out.reserve(bytes.size() + bytes.size() / 4);
  const char16_t* table = table_of(charset);
  for (std::size_t i = 0; i < bytes.size();) {
    // A run of printable ASCII, the bulk of most texts, goes in one piece.
    std::size_t run = i;
    // This holds for UTF-8 as well, because the bytes of its longer sequences are all 0x80 or
    // above and end the run.
    while (run < bytes.size() && static_cast<unsigned char>(bytes[run]) >= 0x20 &&
           static_cast<unsigned char>(bytes[run]) < 0x7F) {
      ++run;
    }
    if (run > i) {
      out.append(bytes.data() + i, run - i);
      i = run;
      continue;
    }
    const auto c = static_cast<unsigned char>(bytes[i]);
    // Of the bytes below 0x80, just the controls and 0x7F get here; the run above has taken the
    // rest.
    if (c < 0x80) {
      if (!dropped_control(c)) out.push_back(static_cast<char>(c));
      ++i;
    } else if (charset == MessageCharset::utf8) {
      const std::size_t start = i;
      // The loop relies on i moving forward on failure too, by one byte, so that each bad byte
      // gives one U+FFFD and the byte after it is tried afresh: 0xC3 before a blank gives U+FFFD
      // and then the blank.
      if (next_code_point(bytes, i)) {
        out.append(bytes.substr(start, i - start));
      } else {
        host::append_utf8(out, 0xFFFD);
      }
    } else {
      host::append_utf8(out, table == nullptr ? c : table[c - 0x80]);
      ++i;
    }
  }
  return out;
}

Utf8Measure measure_utf8(std::string_view bytes, MessageCharset charset) {
  Utf8Measure m;
  if (charset == MessageCharset::utf8) {
    // A byte's share of the result depends on its neighbours here: a bad byte grows to the three
    // bytes of U+FFFD. So the text is really converted and then counted.
    const std::string text = to_utf8(bytes, charset);
    m.chars = utf8_length(text);
    m.bytes = text.size();
    // Bytes from 0x80 on fail this test whether char is signed or not: they are either negative or
    // above 0x7E.
    for (char c : text) m.printable_ascii = m.printable_ascii && c >= 0x20 && c < 0x7F;
    return m;
  }
  const ByteMeasures& table = byte_measures(charset);
  bool plain = true;
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    const std::uint8_t n = table.utf8_bytes[c];
    m.bytes += n;
    // A kept byte gives exactly one character, however many bytes that takes, and a dropped one
    // gives none.
    m.chars += n != 0;
    plain = plain && table.plain[c];
  }
  // A text that is empty, or has nothing but dropped bytes, counts as printable ASCII.
  m.printable_ascii = plain;
  return m;
}

std::size_t utf8_length(std::string_view text) {
  std::size_t continuations = 0;
  // Continuation bytes have the form 10xxxxxx; any other byte counts as the start of a character.
  // "\xd0\x90 ok" has five bytes, one of them a continuation, so four characters.
  for (char c : text) continuations += (static_cast<unsigned char>(c) & 0xC0) == 0x80;
  return text.size() - continuations;
}
