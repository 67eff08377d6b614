// The character sets messages are written in.
//
// What the user gives MIRLET (on the command line, in a file) is UTF-8, or
// LATIN-1 under a locale of that set (latin1_to_utf8 makes it UTF-8);
// FidoNet messages are in one 8-bit character set, which the CHRS kludge
// names.  A character the set lacks is written as its nearest ASCII form
// where there is one ("“" as '"', "€" as "EUR", "Ł" as "L"), else as "?".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "frame/run_config.h"  // Charset, and charset_named in frame/control_file.h

// The value of the CHRS kludge of messages in `charset`: "CP437 2" or
// "LATIN-1 2" (level 2: an 8-bit set).
const char* chrs_value(Charset charset);

// The name of `charset` for the user: "CP437" or "LATIN-1".
const char* charset_name(Charset charset);

// `utf8` in `charset`.  Each character the set lacks takes its ASCII form, or
// "?"; so does each byte that is no part of a well-formed UTF-8 character,
// and each control character other than tab, line feed and carriage return
// (so that no text given can begin a kludge line).  `approximated`, when
// given, counts the characters written otherwise than as themselves.
std::string from_utf8(std::string_view utf8, Charset charset, int* approximated = nullptr);

// The code point of the UTF-8 character at `text[i]` (i < text.size()),
// moving `i` past it; none (and `i` past one byte) when no well-formed
// character begins there: a stray continuation byte, a sequence cut short,
// an overlong form, a surrogate or a value past U+10FFFF.
std::optional<std::uint32_t> next_code_point(std::string_view text, std::size_t& i);

// The LATIN-1 (ISO-8859-1) text `latin1` in UTF-8: every byte is a character.
std::string latin1_to_utf8(std::string_view latin1);
