// Text in any character set that has a name (MIME's charset names:
// "ISO-8859-1", "KOI8-R", "windows-1251", "UTF-8"...) turned into UTF-8,
// through the C library's iconv, which knows every set a newsreader sends.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace host {

// `bytes` in the character set named `charset` (letter case ignored), in
// UTF-8.  None when the set is unknown or `bytes` is not text of it (an
// ill-formed sequence, a cut-off character).
std::optional<std::string> to_utf8(std::string_view bytes, std::string_view charset);

}  // namespace host
