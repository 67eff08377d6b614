// Small text helpers shared by every part of MIRLET: printf-style formatting
// into a std::string, splitting a line into words, reading a decimal number
// and showing outside text on a line of its own.  Case folding and
// comparison are host/ascii.h.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// `format` filled with the further arguments, as printf would print it.
std::string strprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string vstrprintf(const char* format, va_list args);

// True for the white-space bytes of the C locale: blank, tab, LF, VT, FF, CR.
bool is_white_space(char c);

// The words of `line`, separated by runs of white space.
std::vector<std::string_view> split_words(std::string_view line);

// `text` read as a decimal integer the way the C library's atol reads it:
// leading white space, an optional sign, then the leading digits; no digits
// give 0.  A value beyond the signed 32-bit range is held at its limit.
std::int32_t decimal_prefix_i32(std::string_view text);

// `word` read as a whole number of one to five decimal digits (a count, a
// number of days); none for anything else.
std::optional<int> whole_number(std::string_view word);

// `text` as the log and the console show a name or other text from outside
// (a file name, a bundle member's name, an area tag): each control character
// (below 0x20, and 0x7F) written as an escape, "\n", "\r", "\t" or "\xHH"
// (two lower-case hexadecimal digits), so that no such text can end a line
// or forge the next one.  Every other byte, the backslash included, is shown
// as it is.
std::string shown_name(std::string_view text);

// The DOS-form path `dos_path` as a person looks for it on this machine:
// the host path MIRLET uses for it, in the letter case of the entries on
// disk (a file not there yet as it would be created), with "/"; when a
// directory on the way is missing, those on the way that exist as on disk
// and the rest as they would be made; the path as written with "/" for "\"
// when even that cannot be told.
// Shown with shown_name, for the console and the log alike.
std::string shown_path(std::string_view dos_path);
