// Small text helpers shared by every part of MIRLET: printf-style formatting
// into a std::string, splitting a line into words and reading a decimal
// number.  Case folding and comparison are host/ascii.h.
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
