/*
 * Locates the marker lines of a message text and cuts or rebuilds the text around them. find_text
 * yields the position behind a match and find_text_backward the position of its first character,
 * so a caller that needs the other end adds or subtracts the prefix length. The functions that cut
 * a text return views into the caller's bytes, which must outlive them, while rewrite_tear_line
 * copies into new strings.
 */
#include "packet/message_text.h"

#include "frame/text.h"
#include "host/ascii.h"

std::optional<std::size_t> find_text(std::string_view text, std::size_t n, std::string_view needle) {
  if (needle.empty()) return std::nullopt;
  const std::size_t limit = std::min(n, text.size());
  // A failed find yields npos, which is never below the limit, so it ends the loop too. Stepping
  // by one keeps overlapping starts in play.
  for (std::size_t pos = text.find(needle.front()); pos < limit; pos = text.find(needle.front(), pos + 1)) {
    if (text.size() - pos >= needle.size() && host::equal_ignoring_case(text.substr(pos, needle.size()), needle)) {
      return pos + needle.size();
    }
  }
  return std::nullopt;
}

std::optional<std::size_t> find_text_backward(std::string_view text, std::size_t start, std::string_view needle) {
  if (text.empty() || needle.empty()) return std::nullopt;
  const std::size_t last = text.size() - 1;  // the final character belongs to no occurrence
  if (start > last || last - start < needle.size()) return std::nullopt;
  // The highest start that leaves the last character out: in "text---\r" last is 7 and the search
  // begins at 4. The check above keeps this subtraction from wrapping, and leaving the loop at
  // start keeps pos from wrapping below 0.
  for (std::size_t pos = last - needle.size();; --pos) {
    if (text.compare(pos, needle.size(), needle) == 0) return pos;
    if (pos == start) break;
  }
  return std::nullopt;
}

std::optional<AreaTag> find_area_tag(std::string_view text, std::size_t n) {
  std::optional<std::size_t> behind = find_text(text, n, kAreaPrefix);
  if (!behind) return std::nullopt;
  std::size_t pos = *behind;
  for (int skipped = 0; skipped < 9 && pos < text.size() && text[pos] == ' '; ++skipped) ++pos;
  const std::size_t window = std::min(n, text.size() - pos);
  const std::size_t cr = text.substr(pos, window).find('\r');
  if (cr == std::string_view::npos || cr > kAreaTagMaxChars) return std::nullopt;
  return AreaTag{pos, cr};
}

std::string_view without_first_line(std::string_view text) {
  constexpr std::size_t kFirstLineLimit = 2048;
  const std::size_t cr = text.substr(0, kFirstLineLimit).find('\r');
  return cr == std::string_view::npos ? text : text.substr(cr + 1);
}

std::string_view without_seen_by(std::string_view text) {
  constexpr std::size_t kSeenBySearch = 1024;
  std::optional<std::size_t> tear = find_text_backward(text, 0, kTearPrefix);
  if (!tear) return text;
  std::optional<std::size_t> behind = find_text(text.substr(*tear), kSeenBySearch, kSeenByPrefix);
  if (!behind) return text;
  // find_text counted from the tear line and points behind the prefix. In "a\r---\rSEEN-BY: 1\r"
  // tear is 2 and behind is 12, so the cut falls at 2 + 12 - 8 = 6, the first S.
  return text.substr(0, *tear + *behind - kSeenByPrefix.size());
}

TearRewrite rewrite_tear_line(std::string_view text, std::string_view tear_text) {
  constexpr std::size_t kOriginSearch = 300;
  constexpr std::size_t kOriginMax = 120;
  TearRewrite out;
  std::optional<std::size_t> tear = find_text_backward(text, 0, kTearPrefix);
  if (!tear) {
    out.text = std::string(text);
    return out;
  }
  const std::size_t behind = *tear + kTearPrefix.size();
  const std::string_view rest = text.substr(behind);
  if (std::optional<std::size_t> found = find_text(rest, kOriginSearch, kOriginPrefix)) {
    std::string_view origin = rest.substr(*found - kOriginPrefix.size(), kOriginMax);
    // Without an LF, find gives npos and the whole piece stays.
    origin = origin.substr(0, origin.find('\n'));
    out.origin = std::string(origin);
  }
  out.text = std::string(text.substr(0, behind)) + std::string(tear_text);
  out.rewritten = true;
  return out;
}
