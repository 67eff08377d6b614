// ASCII case rules.  DOS names, keywords and area tags compare without regard
// to case, and only the ASCII letters have a case, as in the C locale: the
// system's texts are bytes of a DOS code page and nothing above 127 changes
// case.
#pragma once

#include <string>
#include <string_view>

namespace host {

inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

inline bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// True when `text` begins with a drive letter and its colon ("C:").
inline bool has_drive_letter(std::string_view text) {
  return text.size() >= 2 && text[1] == ':' && is_ascii_letter(text[0]);
}

// True when `a` and `b` are equal, ASCII letters compared without regard to case.
inline bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// `text` with its ASCII letters in lower / upper case.
inline std::string lower_case(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

inline std::string upper_case(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

}  // namespace host
