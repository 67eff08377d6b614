// Small text helpers shared by every part of MIRLET: printf-style formatting
// into a std::string, ASCII case folding and comparison, and splitting a line
// into words.
//
// Case folding is ASCII only, as in the C locale: the system's texts are bytes
// of a DOS code page and nothing above 127 changes case.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// `format` filled with the further arguments, as printf would print it.
std::string strprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string vstrprintf(const char* format, va_list args);

// `text` with the ASCII letters in upper / lower case.
std::string to_upper_ascii(std::string_view text);
std::string to_lower_ascii(std::string_view text);

// True when `a` and `b` are equal, ASCII letters compared without regard to case.
bool equal_ignore_case(std::string_view a, std::string_view b);

// True for the white-space bytes of the C locale: blank, tab, LF, VT, FF, CR.
bool is_white_space(char c);

// The words of `line`, separated by runs of white space.
std::vector<std::string_view> split_words(std::string_view line);

// `text` read as a decimal integer the way the C library's atol reads it:
// leading white space, an optional sign, then the leading digits; no digits
// give 0.  A value beyond the signed 32-bit range is held at its limit.
std::int32_t decimal_prefix_i32(std::string_view text);
