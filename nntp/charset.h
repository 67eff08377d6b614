// The character sets of FidoNet message texts, and their conversion to
// UTF-8 for newsreaders.  More sets are read here than `mirlet post`
// writes (frame's Charset): a reader gets the mail of every set its
// senders use.
//
// A message names its charset in a CHRS kludge ("CHRS: CP866 2"); the first
// word is the charset's name.  Each 8-bit charset is a table of the 128
// characters of its bytes 0x80..0xFF; bytes below 0x80 are ASCII in all of
// them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

enum class MessageCharset { cp437, cp850, cp866, latin1, koi8r, utf8 };

// The charset a CHRS kludge's value names (its first word, letter case
// ignored): CP437 (or IBMPC), CP850, CP866 (or +7_FIDO), LATIN-1 (or
// ISO-8859-1), KOI8-R (or KOI8), UTF-8, and ASCII as CP437.  None for a
// name not among them.
std::optional<MessageCharset> charset_of_chrs(std::string_view value);

// The name of `charset` as a CHRS kludge and a control line write it.
std::string_view message_charset_name(MessageCharset charset);

// `bytes` in UTF-8: each byte of an 8-bit charset through its table; a
// UTF-8 text checked, with each byte of a sequence that is not UTF-8 as
// U+FFFD.  NUL bytes and the other control characters but tab are dropped.
std::string to_utf8(std::string_view bytes, MessageCharset charset);

// What to_utf8(bytes, charset) gives, measured without making it.
struct Utf8Measure {
  std::size_t chars = 0;  // its characters
  std::size_t bytes = 0;  // its bytes
  bool printable_ascii = true;  // every byte of it is 0x20..0x7E
};
Utf8Measure measure_utf8(std::string_view bytes, MessageCharset charset);

// The number of characters of the UTF-8 text `text` (bytes that begin no
// sequence are not counted).
std::size_t utf8_length(std::string_view text);
