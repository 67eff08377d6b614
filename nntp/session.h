// The reading commands of NNTP (RFC 3977, with AUTHINFO USER/PASS of RFC
// 4643 and the older XOVER and XHDR): one reader's session as a function of
// its state and the command line it sent, giving the response to send back.
// It speaks to no socket: the caller reads the lines and writes the
// responses (host/connection.h).
//
// Responses end each line in CR LF; a multi-line response has its lines
// dot-stuffed and ends with the line ".".  Posting is not offered yet: POST
// is answered 440.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "nntp/news_base.h"

// The longest command line a reader may send (RFC 3977 allows 512 octets).
inline constexpr std::size_t kMaxCommandLine = 512;

struct NntpSession {
  const NntpUser* user = nullptr;       // who logged in, when anyone did
  std::optional<std::string> login;     // the login of an AUTHINFO USER awaiting its PASS
  const NewsGroup* group = nullptr;     // the selected group
  GroupListing listing;                 // its articles, as listed at its selection
  std::optional<std::size_t> current;   // the current article, an index into listing.articles
  bool quit = false;                    // QUIT was received: close the connection
  // The name given to a failed login, for the log (never the password).
  std::string failed_login;
};

// The greeting a reader gets on connecting.
std::string nntp_greeting();

// Carries out the command `line` (without its line end) of `session` over
// `news`, appending the response to `out`.  `now` is the time of the
// command, seconds since 1970 UTC (for DATE, NEWNEWS, NEWGROUPS).
void nntp_command(NntpSession& session, NewsBase& news, std::string_view line, std::int64_t now, std::string& out);

// Whether `text` matches the wildmat `pattern` (RFC 3977 section 4): a
// comma-separated list of patterns of "*" and "?", each possibly negated by
// "!"; the last that matches decides.
bool wildmat_matches(std::string_view pattern, std::string_view text);
