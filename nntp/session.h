// The commands of NNTP (RFC 3977, with AUTHINFO USER/PASS of RFC
// 4643 and the older XOVER and XHDR): one reader's session as a function of
// its state and the command line it sent, giving the response to send back.
// It speaks to no socket: the caller reads the lines and writes the
// responses (host/connection.h).
//
// Responses end each line in CR LF; a multi-line response has its lines
// dot-stuffed and ends with the line ".".  POST takes the article that
// follows, line by line, to the line "." (nntp_posting tells when the
// session is taking one) and writes it as `mirlet post` writes a message
// (see post_article in session.cc; posted_article.h reads the article).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "nntp/news_base.h"

// The longest command line a reader may send (RFC 3977 allows 512 octets).
inline constexpr std::size_t kMaxCommandLine = 512;
// The longest line of a posted article (RFC 5322's limit) and the most
// bytes of one, its lines ended by CR LF.
inline constexpr std::size_t kMaxArticleLine = 998;
inline constexpr std::size_t kMaxArticleBytes = 64 * 1024;
// How long a post waits for the point's lock and the base's lock at most
// (MIRLET_LOCK_WAIT when that is shorter): a newsreader gives up
// on an answer long before a run's minute, so a post that cannot have them
// by then is refused with 441, to be posted again later.
inline constexpr double kPostLockWaitSeconds = 10;

struct NntpSession {
  const NntpUser* user = nullptr;       // who logged in, when anyone did
  std::optional<std::string> login;     // the login of an AUTHINFO USER awaiting its PASS
  const NewsGroup* group = nullptr;     // the selected group
  GroupListing listing;                 // its articles, as listed at its selection
  std::optional<std::size_t> current;   // the current article, an index into listing.articles
  bool quit = false;                    // QUIT was received: close the connection
  // The name given to a failed login, for the log (never the password).
  std::string failed_login;
  // Where the Message-IDs the reader was shown stood (by OVER, HDR and the
  // article commands), so that asking for one by its Message-ID, as
  // readers do to follow References, needs no search of every group.  At
  // most kMaxSeenIds of them; the search is the fallback.
  struct Place {
    const NewsGroup* group = nullptr;
    std::uint32_t number = 0;
  };
  std::unordered_map<std::string, Place> seen_ids;
  // A POST's article as it comes, while one does.
  bool posting = false;
  std::string article;
  std::optional<std::string> article_refusal;  // why it will be refused, once that is known
};

inline constexpr std::size_t kMaxSeenIds = 200000;

// A response as it is made.  With `drain`, each time the text holds
// kReplyChunk bytes or more it is handed to `drain` (which sends and clears
// it), so that a long response (OVER of a large group) never lies in
// memory whole; without, the whole response collects in `text`.
inline constexpr std::size_t kReplyChunk = 64 * 1024;
struct NntpReply {
  std::string text;
  std::function<void(std::string& text)> drain;
  // Holds of the base open while the response is made: nothing is handed to
  // `drain` until they end, so that a reader slow to read holds no lock.
  int holding = 0;
};

// The greeting a reader gets on connecting: 200 when posting is offered.
std::string nntp_greeting(const NewsBase& news);

// Carries out the command `line` (without its line end) of `session` over
// `news`, appending the response to `out`.  (The text appended, at any
// drain and at the end, ends in a whole line.)  `now` is the time of the
// command, seconds since 1970 UTC (for DATE, NEWNEWS, NEWGROUPS).
void nntp_command(NntpSession& session, NewsBase& news, std::string_view line, std::int64_t now, NntpReply& out);

// Whether the next line `session` gets is a line of a posted article (the
// longest is kMaxArticleLine) rather than a command.
inline bool nntp_posting(const NntpSession& session) { return session.posting; }

// Answers a line that was longer than allowed (and was dropped): a command
// gets 501; a line of a posted article has the article refused at its end.
void nntp_overlong_line(NntpSession& session, NntpReply& out);

// Whether `text` matches the wildmat `pattern` (RFC 3977 section 4): a
// comma-separated list of patterns of "*" and "?", each possibly negated by
// "!"; the last that matches decides.
bool wildmat_matches(std::string_view pattern, std::string_view text);
