// The texts of packed messages: finding the area line, the tear line, the
// origin line and the SEEN-BY lines, as the toss, the stray import and the
// scan read and rewrite them.
//
// Message texts are byte strings whose lines end in CR.  An echomail text
// begins with its "AREA:" line; near its end stand the tear line ("---"), the
// origin line (" * Origin:") and one or more "SEEN-BY:" lines.  The forward
// search compares its first character exactly and the rest without regard to
// ASCII case, so "AREA:" finds "Area:" but not "area:".  The backward search
// compares exactly.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

inline constexpr std::string_view kAreaPrefix = "AREA:";
inline constexpr std::string_view kTearPrefix = "---";
inline constexpr std::string_view kOriginPrefix = " * Origin:";
inline constexpr std::string_view kSeenByPrefix = "SEEN-BY:";

// Searches `needle` in `text` with its first character among the first `n`
// bytes.  Returns the position just behind the match, or none.
std::optional<std::size_t> find_text(std::string_view text, std::size_t n, std::string_view needle);

// Searches `text` from `start` backwards for the last occurrence of `needle`
// that ends before the text's last character (which, normally a CR, belongs
// to no occurrence).  Returns the position of its first character, or none.
std::optional<std::size_t> find_text_backward(std::string_view text, std::size_t start, std::string_view needle);

// Where an echomail area tag stands in a text.
struct AreaTag {
  std::size_t pos = 0;
  std::size_t length = 0;
};

inline constexpr std::size_t kAreaTagMaxChars = 20;

// The area tag of `text`: "AREA:" beginning within its first `n` bytes, up to
// nine spaces skipped, then everything up to the next CR, which must lie
// within the `n` bytes that begin at the tag.  A tag of more than 20
// characters is no tag.
std::optional<AreaTag> find_area_tag(std::string_view text, std::size_t n);

// An echomail text without its first line (the AREA line): everything up to
// and including the first CR is dropped when that CR lies within the first
// 2,048 bytes; otherwise the text is kept whole.
std::string_view without_first_line(std::string_view text);

// `text` cut before the SEEN-BY lines that follow its last tear line: when
// "SEEN-BY:" begins within 1,024 bytes of the last "---", everything from it
// on is dropped.  Without a tear line, or without "SEEN-BY:" after it, the
// text is kept whole.
std::string_view without_seen_by(std::string_view text);

// The tear-line rewrite: everything after the text's last "---" is replaced
// by `tear_text`; the origin line (" * Origin:" within 300 bytes after the
// "---", up to the next LF, at most 120 bytes) is kept to be written after the
// text.  A text without "---" stays as it is.
struct TearRewrite {
  std::string text;
  std::string origin;
  bool rewritten = false;
};
TearRewrite rewrite_tear_line(std::string_view text, std::string_view tear_text);
