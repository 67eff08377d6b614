#include "frame/text.h"

#include "host/path.h"

#include <cstdio>
#include <limits>

std::string vstrprintf(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  char small[256];
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return std::string();
  if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
  std::string big(static_cast<std::size_t>(n), '\0');
  std::vsnprintf(big.data(), big.size() + 1, format, args);
  return big;
}

std::string strprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = vstrprintf(format, args);
  va_end(args);
  return s;
}

bool is_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::vector<std::string_view> split_words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_white_space(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !is_white_space(line[i])) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

std::optional<int> whole_number(std::string_view word) {
  if (word.empty() || word.size() > 5) return std::nullopt;
  int n = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

std::int32_t decimal_prefix_i32(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_white_space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  constexpr std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > limit) value = limit;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max()) value = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

std::string shown_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      out.push_back(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += strprintf("\\x%02x", unsigned{byte});
    }
  }
  return out;
}

std::string shown_path(std::string_view dos_path) {
  std::optional<std::string> host_path = host::host_path_of(dos_path);
  if (!host_path) host_path = host::host_path_to_make(dos_path);
  if (host_path) {
    // A relative path is shown as written, without the "./" it is opened by.
    std::string_view shown = *host_path;
    while (shown.starts_with("./")) shown.remove_prefix(2);
    return shown_name(shown);
  }
  std::string written(dos_path);
  for (char& c : written) {
    if (c == '\\') c = '/';
  }
  return shown_name(written);
}
