#include "host/charset_conversion.h"

#include <iconv.h>

#include <cerrno>

namespace host {

namespace {

// An open conversion, closed when it goes.
class Converter {
 public:
  explicit Converter(const std::string& from) : cd_(iconv_open("UTF-8", from.c_str())) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

}  // namespace

std::optional<std::string> to_utf8(std::string_view bytes, std::string_view charset) {
  // iconv takes names of letters, digits and a few marks; anything else in
  // a name (a "//" suffix asking for transliteration among them) is refused.
  if (charset.empty() || charset.size() > 40) return std::nullopt;
  for (char c : charset) {
    const bool fits = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.' || c == ':';
    if (!fits) return std::nullopt;
  }
  Converter converter{std::string(charset)};
  if (!converter.ok()) return std::nullopt;
  std::string out;
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  char buffer[4096];
  while (in_left > 0) {
    char* out_p = buffer;
    std::size_t out_left = sizeof buffer;
    const std::size_t done = iconv(converter.get(), &in, &in_left, &out_p, &out_left);
    out.append(buffer, sizeof buffer - out_left);
    if (done == static_cast<std::size_t>(-1) && errno != E2BIG) return std::nullopt;  // not text of the set
  }
  // A set with shift states ends in its initial one.
  char* out_p = buffer;
  std::size_t out_left = sizeof buffer;
  if (iconv(converter.get(), nullptr, nullptr, &out_p, &out_left) == static_cast<std::size_t>(-1)) return std::nullopt;
  out.append(buffer, sizeof buffer - out_left);
  return out;
}

}  // namespace host
