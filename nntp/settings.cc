/*
 * Reads the `nntp` lines of the control file one at a time into NntpSettings and looks readers up
 * by login. apply_nntp_line splits a line into words, chooses a branch by the second one and
 * finishes that branch's checks before it writes, so a refused line changes nothing and yields the
 * sentence to show the user. The user branch fills the list that find_user searches.
 */
#include "nntp/settings.h"

#include "frame/text.h"
#include "host/ascii.h"

namespace {

// The rest of `line` after its first `n` words and the blanks after them.
std::string_view after_words(std::string_view line, int n) {
  std::size_t i = 0;
  for (int word = 0; word < n; ++word) {
    while (i < line.size() && is_white_space(line[i])) ++i;
    while (i < line.size() && !is_white_space(line[i])) ++i;
  }
  while (i < line.size() && is_white_space(line[i])) ++i;
  // On a line of fewer than `n` words, `i` has stopped at the end and this is empty. With n = 4,
  // "nntp user ann pw Ann Other" leaves "Ann Other".
  std::string_view rest = line.substr(i);
  while (!rest.empty() && is_white_space(rest.back())) rest.remove_suffix(1);
  return rest;
}

std::optional<int> number_in(std::string_view word, int low, int high) {
  const std::optional<int> n = whole_number(word);
  if (!n || *n < low || *n > high) return std::nullopt;
  return n;
}

}  // namespace

std::optional<std::string> apply_nntp_line(NntpSettings& settings, std::string_view line) {
  const std::vector<std::string_view> words = split_words(line);
  if (words.size() < 3) return std::string("it reads 'nntp <listen|user|charset|connections|timeout> <value>'");
  const std::string what = host::lower_case(words[1]);
  if (what == "listen") {
    const std::string_view value = words[2];
    // The last colon parts host from port, since an IPv6 address has colons of its own:
    // "[::1]:1119" splits at index 5 into "[::1]" and "1119".
    const std::size_t colon = value.rfind(':');
    const std::optional<int> port =
        colon == std::string_view::npos ? std::nullopt : number_in(value.substr(colon + 1), 1, 65535);
    if (!port || colon == 0 || words.size() != 3) return std::string("it reads 'nntp listen <address>:<port>'");
    std::string_view host = value.substr(0, colon);
    // An IPv6 address may stand in brackets, as in a URL.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    settings.listen_host = std::string(host);
    settings.listen_port = *port;
  } else if (what == "user") {
    const std::string_view name = after_words(line, 4);
    if (words.size() < 5 || name.empty()) return std::string("it reads 'nntp user <login> <password> <FidoNet name>'");
    NntpUser user{std::string(words[2]), std::string(words[3]), std::string(name)};
    for (NntpUser& u : settings.users) {
      if (u.login == user.login) {
        u = std::move(user);
        // Returning here keeps the moved-from `user` from being appended below, and so keeps each
        // login in the list once.
        return std::nullopt;
      }
    }
    settings.users.push_back(std::move(user));
  } else if (what == "charset") {
    const std::optional<MessageCharset> c = charset_of_chrs(words[2]);
    if (!c || words.size() != 3) return std::string("it names no charset MIRLET knows (CP437, CP850, CP866, LATIN-1, KOI8-R, UTF-8)");
    settings.default_charset = *c;
  } else if (what == "connections") {
    const std::optional<int> n = words.size() == 3 ? number_in(words[2], 1, 1000) : std::nullopt;
    if (!n) return std::string("it reads 'nntp connections <1..1000>'");
    settings.max_connections = *n;
  } else if (what == "timeout") {
    const std::optional<int> n = words.size() == 3 ? number_in(words[2], 1, 86400) : std::nullopt;
    if (!n) return std::string("it reads 'nntp timeout <1..86400 seconds>'");
    settings.idle_seconds = *n;
  } else {
    return std::string("it reads 'nntp <listen|user|charset|connections|timeout> <value>'");
  }
  return std::nullopt;
}

// The pointer leads into settings.users, so it may dangle once a later `nntp user` line makes the
// vector grow. Logins are compared exactly, case included.
const NntpUser* find_user(const NntpSettings& settings, std::string_view login) {
  for (const NntpUser& u : settings.users) {
    if (u.login == login) return &u;
  }
  return nullptr;
}
