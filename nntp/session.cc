/*
 * Answers the commands of a news reader. nntp_command splits a line into words and calls the
 * function of its verb, which writes the response into NntpReply; while a POST is under way lines
 * go to article_line instead, until a lone dot. The session keeps the selected group, its listing
 * and the current index into it. Articles are asked for by number, because fetch_message may
 * replace the listing when the base has changed. Long responses are made in batches under a read
 * hold, and full pieces go out between the holds.
 */
#include "nntp/session.h"

#include <algorithm>

#include "compose/post.h"
#include "frame/fatal.h"
#include "frame/run_config.h"
#include "frame/text.h"
#include "host/ascii.h"
#include "host/error.h"
#include "host/lock.h"
#include "nntp/posted_article.h"

namespace {

// Whether the response made so far fills a piece to hand to its reader.
bool piece_full(const NntpReply& out) { return out.drain && out.text.size() >= kReplyChunk; }

// Hands the response made so far to its reader once a piece is full.
void drain_if_full(NntpReply& out) {
  // While a hold is counted the text may grow past kReplyChunk. Code that lets a hold go has to
  // call this again, as in_read_batches does after each batch.
  if (out.holding == 0 && piece_full(out)) out.drain(out.text);
}

// The base's read hold while a response is made: what is made meanwhile
// goes out once the hold is let go, so that a reader slow to take it keeps
// no toss and no editor from the base.
class ReplyReadHold {
 public:
  // `of_base` false (the netmail group, which is no part of the base)
  // holds nothing.
  ReplyReadHold(NewsBase& news, NntpReply* out, bool of_base = true) : out_(out) {
    if (!of_base) return;
    hold_.emplace(news);
    // Counted only once the hold stands: if taking it throws, no destructor runs and the count
    // must not have been raised.
    if (out_ != nullptr) ++out_->holding;
  }
  ReplyReadHold(const ReplyReadHold&) = delete;
  ReplyReadHold& operator=(const ReplyReadHold&) = delete;
  ~ReplyReadHold() {
    // The same test as in the constructor, so the count goes down only when it was raised.
    if (hold_ && out_ != nullptr) --out_->holding;
  }

 private:
  // Empty for the netmail group.
  std::optional<NewsReadHold> hold_;
  // Null when nothing is written during the hold, as in a search by Message-ID.
  NntpReply* out_;
};

// Calls `each(i)` for every i below `count` of the group `group`, holding
// the base open for reading over each batch of at most kBatchMessages (the
// netmail group's needs no hold); stops when `each` says false.  What `each`
// puts in `out` (when given) goes out between the batches: a batch ends
// early once it made a piece.
template <typename Each>
void in_read_batches(NewsBase& news, const NewsGroup& group, NntpReply* out, std::size_t count, Each each) {
  // With a count of 5 and batches of 2 the holds cover 0-1, 2-3 and 4. `hold` lives in the inner
  // block, so it is gone before drain_if_full runs; draining inside the block would send nothing,
  // as the hold is still counted there.
  for (std::size_t i = 0; i < count;) {
    {
      ReplyReadHold hold(news, out, group.board != 0);
      const std::size_t end = std::min(count, i + kBatchMessages);
      std::size_t j = i;
      // `j == i` lets each batch do at least one item. Without it a piece that is still full would
      // give empty batches for ever.
      for (; j < end && (j == i || out == nullptr || !piece_full(*out)); ++j) {
        if (!each(j)) return;
      }
      i = j;
    }
    if (out != nullptr) drain_if_full(*out);
  }
}

// `line` must hold no CR or LF, or the client would read two lines; post_article replaces them in
// its reasons for that.
void put_line(NntpReply& out, std::string_view line) {
  out.text.append(line);
  out.text.append("\r\n");
  drain_if_full(out);
}

// A line of a multi-line response: a leading dot doubled.
void put_data_line(NntpReply& out, std::string_view line) {
  // A text line "." goes out as "..", so only the lone dot of put_end reads as the end. Lines
  // inside a multi-line response go through here, status lines through put_line.
  if (!line.empty() && line.front() == '.') out.text.push_back('.');
  put_line(out, line);
}

// Appended directly, since put_data_line would double the dot. It does not drain: what is left
// stays in out.text for the caller.
void put_end(NntpReply& out) { out.text.append(".\r\n"); }

// Splits at runs of blanks and tabs, so a line of blanks alone gives no words. The views point
// into `line`, which must outlive them.
std::vector<std::string_view> arguments(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// A decimal number of up to ten digits that fits 32 bits, leading zeros included.
std::optional<std::uint32_t> article_number(std::string_view word) {
  if (word.empty() || word.size() > 10 || word.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  // Ten digits cannot overflow 64 bits, so the sum is compared only at the end: 4294967295 passes
  // and 4294967296 does not.
  std::uint64_t n = 0;
  for (char c : word) n = n * 10 + static_cast<std::uint64_t>(c - '0');
  if (n > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

// Both ends belong to the range. `low` may be above `high`, as in "5-3", and the range then names
// nothing.
struct Range {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
};

// "n", "n-" or "n-m".
std::optional<Range> parse_range(std::string_view word) {
  const std::size_t dash = word.find('-');
  if (dash == std::string_view::npos) {
    std::optional<std::uint32_t> n = article_number(word);
    if (!n) return std::nullopt;
    return Range{*n, *n};
  }
  // "-5" has nothing before the dash, so it does not read as a range.
  std::optional<std::uint32_t> low = article_number(word.substr(0, dash));
  if (!low) return std::nullopt;
  // "5-" runs to the greatest number there can be, so articles added later fall in it too.
  if (dash + 1 == word.size()) return Range{*low, 0xFFFFFFFFu};
  std::optional<std::uint32_t> high = article_number(word.substr(dash + 1));
  if (!high) return std::nullopt;
  return Range{*low, *high};
}

// Three characters are the least: both brackets and something between them. This tells a
// Message-ID argument from a number or a range.
bool is_message_id(std::string_view word) { return word.size() >= 3 && word.front() == '<' && word.back() == '>'; }

std::string user_name(const NntpSession& s) { return s.user != nullptr ? s.user->name : std::string(); }

// post_article uses both pointers without testing them, so POST must be refused unless this holds.
bool may_post(const NewsBase& news) { return news.post_config != nullptr && news.post_areas != nullptr; }

// Board 0 is the netmail group, which needs a login; any other group is open to every reader.
bool may_read(const NntpSession& s, const NewsGroup& g) { return g.board != 0 || s.user != nullptr; }

// An empty group reports a high mark one below its low mark: with `next` at 21 the low is 21 and
// the high 20.
std::uint32_t low_of(const GroupListing& l) { return l.articles.empty() ? l.next : l.articles.front().number; }
std::uint32_t high_of(const GroupListing& l) { return l.articles.empty() ? l.next - 1 : l.articles.back().number; }

// The index of article `number` in the listing, or none.
std::optional<std::size_t> index_of(const GroupListing& l, std::uint32_t number) {
  // The binary search needs the listing in ascending order of number.
  auto it = std::lower_bound(l.articles.begin(), l.articles.end(), number,
                             [](const GroupArticle& a, std::uint32_t n) { return a.number < n; });
  if (it == l.articles.end() || it->number != number) return std::nullopt;
  return static_cast<std::size_t>(it - l.articles.begin());
}

// Selects `group`, listing it afresh.  False, with the response written,
// when it cannot be listed.
bool select_group(NntpSession& s, NewsBase& news, const NewsGroup& group, NntpReply& out) {
  // The session is changed only once the listing has succeeded, so after a 403 the group selected
  // before still stands with its own listing.
  std::string problem;
  std::optional<GroupListing> listing = list_group(news, group, user_name(s), problem);
  if (!listing) {
    put_line(out, "403 " + problem);
    return false;
  }
  s.group = &group;
  s.listing = std::move(*listing);
  // The first article becomes the current one; an empty group has none, and commands that need one
  // then answer 420.
  s.current = s.listing.articles.empty() ? std::nullopt : std::optional<std::size_t>(0);
  return true;
}

std::string group_status(const NntpSession& s) {
  return strprintf("211 %zu %u %u %s", s.listing.articles.size(), low_of(s.listing), high_of(s.listing),
                   s.group->name.c_str());
}

ArticlePlace place_of(const NewsBase& news, const NewsGroup& group, std::uint32_t number) {
  return ArticlePlace{group.name, number, news.settings.default_charset};
}

// The message of article `number` of the selected group as it stands now:
// when the base changed under the listing, the group is listed again and
// the article looked for by its number once more.
std::optional<FtnMessage> fetch_message(NntpSession& s, NewsBase& news, std::uint32_t number) {
  // The second round runs on the fresh listing and does not list again, so a base that keeps
  // changing costs at most two tries. A number gone from the listing ends the search at once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::optional<std::size_t> index = index_of(s.listing, number);
    if (!index) return std::nullopt;
    if (std::optional<FtnMessage> m = read_message(news, *s.group, s.listing.articles[*index])) return m;
    if (attempt == 0) {
      std::string problem;
      std::optional<GroupListing> listing = list_group(news, *s.group, user_name(s), problem);
      if (!listing) return std::nullopt;
      s.listing = std::move(*listing);
      // The current index belonged to the listing just replaced. Callers that want a current
      // article look it up again by number.
      s.current.reset();
    }
  }
  return std::nullopt;
}

// The article `number` of the selected group; with `head_only`, its body
// may be left out.
std::optional<Article> fetch_article(NntpSession& s, NewsBase& news, std::uint32_t number, bool head_only = false) {
  // After this call s.listing may be another one, so an index taken before it must not be used.
  std::optional<FtnMessage> m = fetch_message(s, news, number);
  if (!m) return std::nullopt;
  const ArticlePlace place = place_of(news, *s.group, number);
  return head_only ? article_head(*m, place) : render_article(*m, place);
}

void note_id(NntpSession& s, const std::string& id, const NewsGroup* group, std::uint32_t number) {
  // The whole map is emptied when full, which bounds its memory simply. An entry lost this way
  // costs only a longer search later.
  if (s.seen_ids.size() >= kMaxSeenIds) s.seen_ids.clear();
  s.seen_ids[id] = NntpSession::Place{group, number};
}

// An article found by its Message-ID in any group the reader may read.
struct Found {
  Article article;
  const NewsGroup* group = nullptr;
  std::uint32_t number = 0;
};

// The article `id` of the group `g` of the base as its overview cache
// places it, read and made afresh (the cache only says where to look).
// `complete` is set when the cache, up to date with MSGTXT.BBS, holds every
// article of `listing`: an id it does not hold is then not in the group.
std::optional<Found> find_in_overview_cache(NewsBase& news, const NewsGroup& g, const GroupListing& listing,
                                            std::string_view id, bool& complete) {
  complete = false;
  if (!news.overview_cache || g.board == 0) return std::nullopt;
  const std::optional<OverviewCache> cache =
      load_overview_cache(overview_cache_path(news.map_path, g.board), g.name, news.settings.default_charset);
  if (!cache) return std::nullopt;
  for (const CachedOverview& e : cache->entries) {
    if (e.overview.message_id != id) continue;
    const std::optional<std::size_t> index = index_of(listing, e.number);
    // An entry whose place or fields differ from the listing speaks of another message than the
    // one standing there now.
    if (!index || listing.articles[*index].place != e.place || listing.articles[*index].fields != e.fields) continue;
    if (std::optional<FtnMessage> m = read_message(news, g, listing.articles[*index])) {
      Article a = render_article(*m, place_of(news, g, e.number));
      // The Message-ID is compared again on the article just made, as the message may have changed
      // since the cache was written.
      if (a.overview.message_id == id) return Found{std::move(a), &g, e.number};
    }
  }
  // The stamp is read under the hold. The cache answers for the whole group only if it carries
  // this very stamp and agrees with the listing entry by entry; otherwise `complete` stays false
  // and the caller reads the messages.
  NewsReadHold hold(news);
  const std::optional<host::FileStamp> now = base_text_stamp(news);
  if (!now || cache->text_stamp != now || cache->entries.size() != listing.articles.size()) return std::nullopt;
  for (std::size_t i = 0; i < listing.articles.size(); ++i) {
    const GroupArticle& a = listing.articles[i];
    const CachedOverview& e = cache->entries[i];
    if (e.number != a.number || e.place != a.place || e.fields != a.fields) return std::nullopt;
  }
  complete = true;
  return std::nullopt;
}

// Tries the cheapest way first: a made-up id leads straight to its group and number, an id noted
// earlier to its place, and only then are the groups searched. Whichever way finds the article,
// its id is compared with `id` before it is returned.
std::optional<Found> find_by_message_id(NntpSession& s, NewsBase& news, std::string_view id) {
  // A made-up Message-ID names its group and number.
  if (std::optional<MadeUpId> made_up = made_up_id_of(id)) {
    const NewsGroup* g = find_group(news, made_up->group);
    // A group the reader may not read gives the same answer as an unknown one, so the netmail
    // group is not reached by Message-ID without a login.
    if (g == nullptr || !may_read(s, *g)) return std::nullopt;
    std::string problem;
    std::optional<GroupListing> listing = list_group(news, *g, user_name(s), problem);
    if (!listing) return std::nullopt;
    std::optional<std::size_t> index = index_of(*listing, made_up->number);
    if (!index) return std::nullopt;
    std::optional<FtnMessage> m = read_message(news, *g, listing->articles[*index]);
    if (!m) return std::nullopt;
    Article a = render_article(*m, place_of(news, *g, made_up->number));
    // The number may since stand with a message that carries another id, so the number alone
    // proves nothing.
    if (a.overview.message_id != id) return std::nullopt;
    return Found{std::move(a), g, made_up->number};
  }
  // An id that yields no MSGID is not looked for in the groups at all.
  if (!msgid_of_message_id(id)) return std::nullopt;
  // Where the reader saw it, when it still stands there.
  if (auto seen = s.seen_ids.find(std::string(id)); seen != s.seen_ids.end() && may_read(s, *seen->second.group)) {
    const NntpSession::Place place = seen->second;
    std::string problem;
    // The selected group is taken from the session's listing, any other is listed now.
    std::optional<GroupListing> listing = place.group == s.group ? std::optional<GroupListing>(s.listing)
                                                                 : list_group(news, *place.group, user_name(s), problem);
    std::optional<std::size_t> index = listing ? index_of(*listing, place.number) : std::nullopt;
    std::optional<FtnMessage> m = index ? read_message(news, *place.group, listing->articles[*index]) : std::nullopt;
    // When the message is gone or has another id the search goes on below; a stale note is no
    // failure.
    if (m) {
      Article article = render_article(*m, place_of(news, *place.group, place.number));
      if (article.overview.message_id == id) return Found{std::move(article), place.group, place.number};
    }
  }
  // Else the groups are searched, the selected one first.
  std::vector<const NewsGroup*> order;
  // The selected group goes first without asking may_read, since group_named asked before
  // selecting it.
  if (s.group != nullptr) order.push_back(s.group);
  for (const NewsGroup& g : news.groups) {
    if (&g != s.group && may_read(s, g)) order.push_back(&g);
  }
  for (const NewsGroup* g : order) {
    std::string problem;
    std::optional<GroupListing> listing =
        g == s.group ? std::optional<GroupListing>(s.listing) : list_group(news, *g, user_name(s), problem);
    // A group that cannot be listed is passed over, so it does not keep the others from being
    // searched.
    if (!listing) continue;
    bool complete = false;
    if (std::optional<Found> cached = find_in_overview_cache(news, *g, *listing, id, complete)) return cached;
    // The cache covers the whole group and lacks the id, so not one of its messages needs to be
    // read.
    if (complete) continue;
    std::optional<Found> found;
    in_read_batches(news, *g, nullptr, listing->articles.size(), [&](std::size_t j) {
      const GroupArticle& a = listing->articles[j];
      std::optional<FtnMessage> m = read_message(news, *g, a);
      if (!m) return true;
      const ArticlePlace place = place_of(news, *g, a.number);
      const std::string found_id = overview_of(*m, place).message_id;
      // Every id met on the way is noted, so a later question for one of them goes to its place
      // directly.
      note_id(s, found_id, g, a.number);
      if (found_id == id) found = Found{render_article(*m, place), g, a.number};
      // False once found, which ends the batches; a message that cannot be read is skipped with
      // true.
      return !found;
    });
    if (found) return found;
  }
  return std::nullopt;
}

// The order of the fields is the one that LIST OVERVIEW.FMT announces, and the two must be changed
// together. Xref alone carries its name, as "Xref:full" says there.
void put_overview(NntpReply& out, std::uint32_t number, const Overview& o) {
  std::string line = std::to_string(number);
  for (const std::string* field : {&o.subject, &o.from, &o.date, &o.message_id, &o.references}) {
    line.push_back('\t');
    line.append(*field);
  }
  line += '\t';
  line += std::to_string(o.bytes);
  line += '\t';
  line += std::to_string(o.lines);
  line += "\tXref: ";
  line += o.xref;
  put_data_line(out, line);
}

// The order matters: article_command uses the value as index into its table of response codes.
enum class Wanted { article, head, body, stat };

void article_command(NntpSession& s, NewsBase& news, const std::vector<std::string_view>& args, Wanted wanted,
                     NntpReply& out) {
  static constexpr const char* kCodes[] = {"220", "221", "222", "223"};
  const char* code = kCodes[static_cast<int>(wanted)];
  if (args.size() > 2) return put_line(out, "501 Syntax error");
  std::optional<Article> article;
  std::uint32_t number = 0;
  // By Message-ID neither the selected group nor the current article changes, and `number` stays 0
  // in the response.
  if (args.size() == 2 && is_message_id(args[1])) {
    std::optional<Found> found = find_by_message_id(s, news, args[1]);
    if (!found) return put_line(out, "430 No article with that message-id");
    article = std::move(found->article);
  } else {
    if (s.group == nullptr) return put_line(out, "412 No newsgroup selected");
    if (args.size() == 2) {
      std::optional<std::uint32_t> n = article_number(args[1]);
      if (!n) return put_line(out, "501 Syntax error");
      number = *n;
    } else {
      if (!s.current) return put_line(out, "420 Current article number is invalid");
      number = s.listing.articles[*s.current].number;
    }
    // HEAD and STAT need no body, so the cheaper form is asked for.
    article = fetch_article(s, news, number, wanted == Wanted::head || wanted == Wanted::stat);
    if (!article) return put_line(out, "423 No article with that number");
    note_id(s, article->overview.message_id, s.group, number);
    // Looked up again by number, since fetch_article may have replaced the listing. Without an
    // argument the current article is not moved.
    if (args.size() == 2) s.current = index_of(s.listing, number);
  }
  put_line(out, strprintf("%s %u %s", code, number, article->overview.message_id.c_str()));
  // STAT is answered by one line, so no lone dot follows it.
  if (wanted == Wanted::stat) return;
  if (wanted != Wanted::body) {
    for (const std::string& h : article->head) put_data_line(out, h);
  }
  // The empty line parts head from body, so only ARTICLE, which sends both, has it.
  if (wanted == Wanted::article) put_line(out, "");
  if (wanted != Wanted::head) {
    for (const std::string& b : article->body) put_data_line(out, b);
  }
  put_end(out);
}

// The articles of the selected group that an OVER or HDR argument names:
// a range, or the current article without one.  False, with the response
// written, when it names none.
bool selected_numbers(NntpSession& s, const std::vector<std::string_view>& args, std::size_t at,
                      std::vector<std::uint32_t>& numbers, NntpReply& out) {
  // `at` is the place of the range among the words: 1 for OVER, 2 for HDR, whose first argument is
  // the field.
  if (s.group == nullptr) {
    put_line(out, "412 No newsgroup selected");
    return false;
  }
  if (args.size() <= at) {
    if (!s.current) {
      put_line(out, "420 Current article number is invalid");
      return false;
    }
    numbers.push_back(s.listing.articles[*s.current].number);
    return true;
  }
  std::optional<Range> range = parse_range(args[at]);
  if (!range) {
    put_line(out, "501 Syntax error");
    return false;
  }
  auto it = std::lower_bound(s.listing.articles.begin(), s.listing.articles.end(), range->low,
                             [](const GroupArticle& a, std::uint32_t n) { return a.number < n; });
  // Numbers are collected instead of indexes, because the listing may be replaced while the
  // response is made. They come out ascending, which over_through_cache relies on. For "5-3" the
  // walk stops at once and the answer is 423.
  for (; it != s.listing.articles.end() && it->number <= range->high; ++it) numbers.push_back(it->number);
  if (numbers.empty()) {
    put_line(out, "423 No articles in that range");
    return false;
  }
  return true;
}

// The overview lines of the articles `numbers` of the selected group (of
// the base), each taken from the group's overview cache when the cache
// still holds for it (overview_cache.h), else made from the message; the
// cache is then written anew with what was shown, when anything changed.
void over_through_cache(NntpSession& s, NewsBase& news, const std::vector<std::uint32_t>& numbers, NntpReply& out) {
  const NewsGroup& group = *s.group;
  const std::string path = overview_cache_path(news.map_path, group.board);
  // Without a readable cache an empty one stands in, so each overview is made from its message and
  // the cache written at the end.
  OverviewCache cache =
      load_overview_cache(path, group.name, news.settings.default_charset).value_or(OverviewCache{});
  auto cached = [&](std::uint32_t number, const GroupArticle& a) -> const CachedOverview* {
    auto it = std::lower_bound(cache.entries.begin(), cache.entries.end(), number,
                               [](const CachedOverview& e, std::uint32_t n) { return e.number < n; });
    // Number, place and fields must all agree with the listing, or the entry is of no use. The
    // pointer returned leads into cache.entries, which is not touched while it is used.
    if (it == cache.entries.end() || it->number != number || it->place != a.place || it->fields != a.fields) {
      return nullptr;
    }
    return &*it;
  };
  std::vector<CachedOverview> shown;
  shown.reserve(numbers.size());
  // Set as soon as the cache on disk would differ from what was shown, so that an OVER answered
  // wholly from an up-to-date cache writes nothing.
  bool changed = false;
  // The stamp of MSGTXT.BBS under each batch's lock: the new cache gets one
  // only when every batch saw the same.
  std::optional<std::optional<host::FileStamp>> stamp;
  bool one_stamp = true;
  for (std::size_t i = 0, next = 0; i < numbers.size(); i = next) {
    // What the batch before made goes out with its hold let go.
    drain_if_full(out);
    ReplyReadHold hold(news, &out);
    const std::optional<host::FileStamp> now = base_text_stamp(news);
    // The outer optional is empty until the first batch; the inner one is empty when the base gave
    // no stamp. The two must not be mixed up, as "no stamp" is an answer to compare too.
    if (!stamp) {
      stamp = now;
    } else if (*stamp != now) {
      one_stamp = false;
    }
    // True when the cache was written for the very stamp the base has now; read_checked_message is
    // told so.
    const bool trusted = now && cache.text_stamp == now;
    // The headers of the batch with one read, when its messages stand close
    // together in the base (as a group's do, but in a base of many areas).
    const std::size_t end = std::min(numbers.size(), i + kBatchMessages);
    next = end;
    // Chosen so that `low` stays above `high` when no number of the batch is listed any more, and
    // nothing is then read together.
    std::uint32_t low = UINT32_MAX, high = 0;
    for (std::size_t j = i; j < end; ++j) {
      if (std::optional<std::size_t> index = index_of(s.listing, numbers[j])) {
        low = std::min(low, s.listing.articles[*index].place);
        high = std::max(high, s.listing.articles[*index].place);
      }
    }
    std::vector<HeaderRecord> headers;
    // Places 1000 to 1030 need one read of 31 headers. A span of 4 * kBatchMessages or more would
    // fetch too many foreign headers, so each message is then read by itself.
    const bool read_together = low <= high && high - low < 4 * kBatchMessages &&
                               read_base_headers(news, low, high - low + 1, headers);
    for (std::size_t j = i; j < end; ++j) {
      // A batch that made a piece ends: it goes out with the hold let go.
      if (j > i && piece_full(out)) {
        // `next` is where the following batch starts; it must be moved back here, or the numbers
        // from `j` to `end` would be left out.
        next = j;
        break;
      }
      const std::uint32_t number = numbers[j];
      // Looked up anew for each number, as fetch_message further down may have replaced the
      // listing within this batch.
      std::optional<std::size_t> index = index_of(s.listing, number);
      if (!index) continue;
      const GroupArticle article = s.listing.articles[*index];
      const CachedOverview* known = cached(number, article);
      TextCheck check;
      bool unchanged = false;
      // The header read in advance is passed only when the place lies between `low` and `high`.
      // After a new listing the article may stand elsewhere, and the index into `headers` would
      // run out of bounds.
      std::optional<FtnMessage> m =
          read_checked_message(news, group, article, known ? &known->text : nullptr, trusted, check, unchanged,
                               read_together && article.place >= low && article.place <= high
                                   ? &headers[article.place - low]
                                   : nullptr);
      const ArticlePlace place = place_of(news, group, number);
      if (!m) {
        // The base changed under the listing: the message as fetch_message
        // finds it, not kept.
        changed = true;
        if (std::optional<FtnMessage> again = fetch_message(s, news, number)) {
          const Overview o = overview_of(*again, place);
          note_id(s, o.message_id, s.group, number);
          put_overview(out, number, o);
        }
        continue;
      }
      CachedOverview entry{number, article.place, article.fields, check, {}};
      if (unchanged) {
        entry.overview = known->overview;
      } else {
        changed = true;
        entry.overview = overview_of(*m, place);
        // The posting time is not kept in the cache; NEWNEWS, which needs it, makes its overviews
        // from the messages.
        entry.overview.posted.reset();
      }
      // Xref follows from group and number alone, so it is filled in for the output and cleared
      // again before the entry is kept.
      entry.overview.xref = "mirlet " + place.group + ":" + std::to_string(number);
      note_id(s, entry.overview.message_id, s.group, number);
      put_overview(out, number, entry.overview);
      entry.overview.xref.clear();
      shown.push_back(std::move(entry));
    }
  }
  // Batches that saw different stamps leave the new cache without one, so it is not taken as up to
  // date next time and its entries are checked again.
  const std::optional<host::FileStamp> new_stamp = stamp && one_stamp ? *stamp : std::nullopt;
  if (new_stamp != cache.text_stamp) changed = true;
  if (!changed) return;
  // What was not shown now is kept only when it was checked against the
  // same MSGTXT.BBS, and only while it is still listed so.
  if (new_stamp && new_stamp == cache.text_stamp) {
    for (const CachedOverview& e : cache.entries) {
      std::optional<std::size_t> index = index_of(s.listing, e.number);
      // Numbers just asked for are left out, as they are in `shown` already if they could be read.
      // The binary search relies on `numbers` being ascending.
      if (!index || std::binary_search(numbers.begin(), numbers.end(), e.number)) continue;
      const GroupArticle& a = s.listing.articles[*index];
      if (a.place == e.place && a.fields == e.fields) shown.push_back(e);
    }
    // The lookup in `cached` and the entry-by-entry comparison in find_in_overview_cache both need
    // the entries in order of number.
    std::sort(shown.begin(), shown.end(),
              [](const CachedOverview& a, const CachedOverview& b) { return a.number < b.number; });
  }
  OverviewCache fresh;
  fresh.default_charset = news.settings.default_charset;
  fresh.group = group.name;
  fresh.text_stamp = new_stamp;
  fresh.entries = std::move(shown);
  // A cache that cannot be written is made again by the next OVER.
  save_overview_cache(path, fresh);
}

void over_command(NntpSession& s, NewsBase& news, const std::vector<std::string_view>& args, NntpReply& out) {
  if (args.size() > 2) return put_line(out, "501 Syntax error");
  if (args.size() == 2 && is_message_id(args[1])) {
    std::optional<Found> found = find_by_message_id(s, news, args[1]);
    if (!found) return put_line(out, "430 No article with that message-id");
    // With a Message-ID the overview line gets the number 0, since it was not asked for within a
    // group.
    put_line(out, "224 Overview information follows");
    put_overview(out, 0, found->article.overview);
    return put_end(out);
  }
  std::vector<std::uint32_t> numbers;
  if (!selected_numbers(s, args, 1, numbers, out)) return;
  // The status goes out before the messages are read, so an article that vanishes meanwhile is
  // left out of the list and causes no error.
  put_line(out, "224 Overview information follows");
  if (news.overview_cache && s.group->board != 0) {
    over_through_cache(s, news, numbers, out);
    return put_end(out);
  }
  // Taken for the netmail group and when the cache is turned off: each overview is made from its
  // message.
  in_read_batches(news, *s.group, &out, numbers.size(), [&](std::size_t j) {
    if (std::optional<FtnMessage> m = fetch_message(s, news, numbers[j])) {
      const Overview o = overview_of(*m, place_of(news, *s.group, numbers[j]));
      note_id(s, o.message_id, s.group, numbers[j]);
      put_overview(out, numbers[j], o);
    }
    return true;
  });
  put_end(out);
}

void hdr_command(NntpSession& s, NewsBase& news, const std::vector<std::string_view>& args, bool old_form,
                 NntpReply& out) {
  if (args.size() < 2 || args.size() > 3) return put_line(out, "501 Syntax error");
  const std::string field(args[1]);
  // The older XHDR shares this function and differs only in its response code.
  const char* code = old_form ? "221" : "225";
  auto value_of = [&](const Article& a) {
    // An article without the field still gets its line, with an empty value. Tabs become blanks so
    // that the value reads as one field.
    std::string v = header_value(a, field).value_or("");
    for (char& c : v) {
      if (c == '\t') c = ' ';
    }
    return v;
  };
  if (args.size() == 3 && is_message_id(args[2])) {
    std::optional<Found> found = find_by_message_id(s, news, args[2]);
    if (!found) return put_line(out, "430 No article with that message-id");
    put_line(out, strprintf("%s Headers follow", code));
    // The number is 0 for an article named by Message-ID, as in OVER.
    put_data_line(out, "0 " + value_of(found->article));
    return put_end(out);
  }
  std::vector<std::uint32_t> numbers;
  if (!selected_numbers(s, args, 2, numbers, out)) return;
  put_line(out, strprintf("%s Headers follow", code));
  in_read_batches(news, *s.group, &out, numbers.size(), [&](std::size_t j) {
    if (std::optional<Article> a = fetch_article(s, news, numbers[j], true)) {
      put_data_line(out, std::to_string(numbers[j]) + " " + value_of(*a));
    }
    return true;
  });
  put_end(out);
}

// The groups the reader may see listed.
std::vector<const NewsGroup*> listed_groups(const NewsBase& news, std::optional<std::string_view> wildmat) {
  // The netmail group is included whoever asks; commands that read the listings filter the result
  // with may_read. The pointers lead into news.groups.
  std::vector<const NewsGroup*> groups;
  for (const NewsGroup& g : news.groups) {
    if (!wildmat || wildmat_matches(*wildmat, g.name)) groups.push_back(&g);
  }
  return groups;
}

void list_command(NntpSession& s, NewsBase& news, const std::vector<std::string_view>& args, NntpReply& out) {
  // LIST without a keyword means LIST ACTIVE.
  const std::string keyword = args.size() >= 2 ? host::upper_case(args[1]) : std::string("ACTIVE");
  const std::optional<std::string_view> wildmat = args.size() >= 3 ? std::optional(args[2]) : std::nullopt;
  if (args.size() > 3) return put_line(out, "501 Syntax error");
  if (keyword == "ACTIVE") {
    const std::vector<const NewsGroup*> groups = listed_groups(news, wildmat);
    // The netmail group is listed empty to a reader who has not logged in.
    std::vector<const NewsGroup*> readable;
    for (const NewsGroup* g : groups) {
      if (may_read(s, *g)) readable.push_back(g);
    }
    std::string problem;
    std::optional<std::vector<GroupListing>> listings = list_groups(news, readable, user_name(s), problem);
    if (!listings) return put_line(out, "403 " + problem);
    put_line(out, "215 List of newsgroups follows");
    // `readable` is `groups` with some left out and the order kept, so one counter is enough to
    // pair each readable group with its listing.
    std::size_t r = 0;
    for (const NewsGroup* g : groups) {
      if (r < readable.size() && readable[r] == g) {
        const GroupListing& l = (*listings)[r++];
        put_data_line(out, strprintf("%s %u %u %c", g->name.c_str(), high_of(l), low_of(l), may_post(news) ? 'y' : 'n'));
      } else {
        // High 0 and low 1 mark an empty group.
        put_data_line(out, g->name + (may_post(news) ? " 0 1 y" : " 0 1 n"));
      }
    }
    return put_end(out);
  }
  if (keyword == "NEWSGROUPS") {
    put_line(out, "215 List of newsgroups follows");
    for (const NewsGroup* g : listed_groups(news, wildmat)) put_data_line(out, g->name + "\t" + g->description);
    return put_end(out);
  }
  if (keyword == "OVERVIEW.FMT") {
    put_line(out, "215 Order of fields in overview database");
    for (const char* f : {"Subject:", "From:", "Date:", "Message-ID:", "References:", ":bytes", ":lines", "Xref:full"}) {
      put_data_line(out, f);
    }
    return put_end(out);
  }
  if (keyword == "HEADERS") {
    put_line(out, "215 Headers and metadata items supported");
    put_data_line(out, ":");
    put_data_line(out, ":bytes");
    put_data_line(out, ":lines");
    return put_end(out);
  }
  put_line(out, "501 Unknown LIST keyword");
}

// The time of "yymmdd hhmmss" or "yyyymmdd hhmmss" (RFC 3977 section 7.3),
// taken as UTC (the server's time is UTC, GMT or not); none when it does
// not read so.
std::optional<std::int64_t> command_time(std::string_view date, std::string_view time, std::int64_t now) {
  if ((date.size() != 6 && date.size() != 8) || time.size() != 6 ||
      date.find_first_not_of("0123456789") != std::string_view::npos ||
      time.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  // Reads `n` digits at `pos`; the caller has tested that there are only digits and enough of
  // them.
  auto num = [](std::string_view s, std::size_t pos, std::size_t n) {
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) v = v * 10 + (s[pos + i] - '0');
    return v;
  };
  CivilTime t;
  std::size_t p = 0;
  if (date.size() == 8) {
    t.year = num(date, 0, 4);
    p = 4;
  } else {
    // Two digits: the year within the century of now, or the one before
    // when that lies in the future.
    const int century = civil_of_seconds(now).year / 100 * 100;
    // With now in 2024, "240101" gives 2024, while "990101" gives 2099 at first, which is yet to
    // come, and so becomes 1999.
    t.year = century + num(date, 0, 2);
    if (t.year > civil_of_seconds(now).year) t.year -= 100;
    p = 2;
  }
  t.month = num(date, p, 2);
  t.day = num(date, p + 2, 2);
  t.hour = num(time, 0, 2);
  t.minute = num(time, 2, 2);
  t.second = num(time, 4, 2);
  // Second 60 is let through for leap seconds. The day is tested only against 31, not against the
  // length of the month.
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 || t.minute > 59 || t.second > 60) {
    return std::nullopt;
  }
  return civil_seconds(t);
}

void newgroups_command(NntpSession& s, NewsBase& news, const std::vector<std::string_view>& args, std::int64_t now,
                       NntpReply& out) {
  if (args.size() < 3 || args.size() > 4 || (args.size() == 4 && !host::equal_ignoring_case(args[3], "GMT"))) {
    return put_line(out, "501 Syntax error");
  }
  const std::optional<std::int64_t> since = command_time(args[1], args[2], now);
  if (!since) return put_line(out, "501 Syntax error");
  std::vector<const NewsGroup*> groups = listed_groups(news, std::nullopt);
  // Filtered before the listing is made, so that groups[i] and (*listings)[i] belong together in
  // the loop below.
  std::erase_if(groups, [&](const NewsGroup* g) { return !may_read(s, *g); });
  std::string problem;
  std::optional<std::vector<GroupListing>> listings = list_groups(news, groups, user_name(s), problem);
  if (!listings) return put_line(out, "403 " + problem);
  put_line(out, "231 List of new newsgroups follows");
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const GroupListing& l = (*listings)[i];
    // A group created in the very second asked for is included.
    if (l.created >= *since) put_data_line(out, strprintf("%s %u %u n", groups[i]->name.c_str(), high_of(l), low_of(l)));
  }
  put_end(out);
}

void newnews_command(NntpSession& s, NewsBase& news, const std::vector<std::string_view>& args, std::int64_t now,
                     NntpReply& out) {
  if (args.size() < 4 || args.size() > 5 || (args.size() == 5 && !host::equal_ignoring_case(args[4], "GMT"))) {
    return put_line(out, "501 Syntax error");
  }
  // The wildmat is the first argument here, so date and time stand one place later than in
  // NEWGROUPS.
  const std::optional<std::int64_t> since = command_time(args[2], args[3], now);
  if (!since) return put_line(out, "501 Syntax error");
  std::vector<const NewsGroup*> groups = listed_groups(news, args[1]);
  std::erase_if(groups, [&](const NewsGroup* g) { return !may_read(s, *g); });
  std::string problem;
  std::optional<std::vector<GroupListing>> listings = list_groups(news, groups, user_name(s), problem);
  if (!listings) return put_line(out, "403 " + problem);
  put_line(out, "230 List of new articles follows");
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const std::vector<GroupArticle>& articles = (*listings)[i].articles;
    in_read_batches(news, *groups[i], &out, articles.size(), [&](std::size_t j) {
      // The listings were made just now, so a message that cannot be read is skipped without
      // listing the group again.
      if (std::optional<FtnMessage> m = read_message(news, *groups[i], articles[j])) {
        const Overview o = overview_of(*m, place_of(news, *groups[i], articles[j].number));
        // A message whose posting time is not known is not told, whatever time was asked for.
        if (o.posted && *o.posted >= *since) put_data_line(out, o.message_id);
      }
      return true;
    });
  }
  put_end(out);
}

void authinfo_command(NntpSession& s, NewsBase& news, const std::vector<std::string_view>& args, NntpReply& out) {
  if (args.size() != 3) return put_line(out, "501 Syntax error");
  // One login holds for the whole session; nothing here changes the user afterwards.
  if (s.user != nullptr) return put_line(out, "502 Already authenticated");
  const std::string what = host::upper_case(args[1]);
  if (what == "USER") {
    // Any name is taken; whether it exists shows only at PASS. A second USER simply replaces the
    // first.
    s.login = std::string(args[2]);
    return put_line(out, "381 Password required");
  }
  if (what == "PASS") {
    if (!s.login) return put_line(out, "482 Authentication commands issued out of sequence");
    const NntpUser* user = find_user(news.settings, *s.login);
    // An unknown name and a wrong password get the same answer.
    if (user == nullptr || user->password != args[2]) {
      s.failed_login = *s.login;
      // The name is forgotten after a failure, so the next try has to begin with USER again.
      s.login.reset();
      return put_line(out, "481 Authentication failed");
    }
    s.login.reset();
    s.user = user;
    return put_line(out, "281 Authentication accepted");
  }
  put_line(out, "501 Unknown AUTHINFO form");
}

void last_next_command(NntpSession& s, bool next, NntpReply& out, NewsBase& news) {
  if (s.group == nullptr) return put_line(out, "412 No newsgroup selected");
  if (!s.current) return put_line(out, "420 Current article number is invalid");
  std::size_t i = *s.current;
  // `i + 1 >= size` means the last article for NEXT, `i == 0` the first one for LAST. The current
  // article stays where it was in both cases.
  if (next ? i + 1 >= s.listing.articles.size() : i == 0) {
    return put_line(out, next ? "421 No next article in this group" : "422 No previous article in this group");
  }
  i = next ? i + 1 : i - 1;
  // The number is taken before fetch_article, which may replace the listing and so make `i`
  // worthless; the new index is looked up by number afterwards.
  const std::uint32_t number = s.listing.articles[i].number;
  // Only its Message-ID is told: the head does.
  std::optional<Article> a = fetch_article(s, news, number, true);
  if (!a) return put_line(out, next ? "421 No next article in this group" : "422 No previous article in this group");
  s.current = index_of(s.listing, number);
  put_line(out, strprintf("223 %u %s", number, a->overview.message_id.c_str()));
}

// The name of the author of `article`: its From header's display name.
std::string author_name(const Article& article) {
  // From "Name" <a@b> the part before "<" is cut, trailing blanks go, then the quotes, and only
  // then are encoded words decoded. Without a "<" the whole value is the name.
  std::string from = header_value(article, "From").value_or("");
  const std::size_t angle = from.find('<');
  std::string name = from.substr(0, angle == std::string::npos ? from.size() : angle);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
  return decode_header_words(name);
}

// The addressee of a netmail from a first line "To: Name, zone:net/node.point",
// which is taken off the body with a blank line after it.  False when the
// body begins otherwise or the address does not read.
bool take_to_line(std::string& body, PostRequest& request) {
  const std::size_t end = body.find('\n');
  const std::string line = body.substr(0, end);
  if (!host::equal_ignoring_case(line.substr(0, 3), "To:")) return false;
  // The last comma parts name from address, so the name may hold commas itself: "To: Name, Jr,
  // 2:5020/1" gives "Name, Jr" and 2:5020/1.
  const std::size_t comma = line.rfind(',');
  if (comma == std::string::npos) return false;
  std::string name = line.substr(3, comma - 3);
  while (!name.empty() && name.front() == ' ') name.erase(0, 1);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  std::string address = line.substr(comma + 1);
  while (!address.empty() && address.front() == ' ') address.erase(0, 1);
  while (!address.empty() && (address.back() == ' ' || address.back() == '\r')) address.pop_back();
  NetAddress to;
  // `request` and `body` are untouched up to here, so after a false the caller can still use them
  // to answer a netmail.
  if (name.empty() || !parse_address(address, to) || to.zone == 0) return false;
  request.to_name = name;
  request.to_address = to;
  body.erase(0, end == std::string::npos ? body.size() : end + 1);
  // At most one blank line goes with the "To:" line; further ones belong to the text. The body has
  // LF line ends here, as read_posted_article leaves them.
  if (body.starts_with("\n")) body.erase(0, 1);
  return true;
}

// Writes the article the session took, or says why not.
void post_article(NntpSession& s, NewsBase& news, NntpReply& out) {
  // A refusal noted while the lines came in is told now, and the incomplete article is not read.
  if (s.article_refusal) return put_line(out, "441 " + *s.article_refusal);
  std::string problem;
  std::optional<PostedArticle> posted = read_posted_article(s.article, problem);
  if (!posted) return put_line(out, "441 Not posted: " + problem);
  // This also catches an empty list, which a Newsgroups header of commas alone gives, so front()
  // below has an element.
  if (posted->newsgroups.size() != 1) {
    return put_line(out, "441 Not posted: crossposts are not carried into FidoNet, post to one group");
  }
  const NewsGroup* group = find_group(news, posted->newsgroups.front());
  if (group == nullptr) return put_line(out, "441 Not posted: no such newsgroup " + posted->newsgroups.front());
  const RunConfig& config = *news.post_config;
  PostRequest request;
  // s.user is set, because nntp_command takes no POST before a login. The sender is the name of
  // the login, not the article's own From.
  request.from_name = s.user->name;
  request.subject = posted->subject;
  request.body = std::move(posted->body);
  request.charset = config.charset;
  request.origin = default_origin(config, request.from_name);
  std::optional<Found> answered;
  if (!posted->references.empty()) {
    if (std::optional<std::string> msgid = msgid_of_message_id(posted->references)) request.reply_to = *msgid;
    // The answered message is looked for even in an echo area, because its author becomes the
    // addressee. When it is not found, the reply still keeps its MSGID in `reply_to`.
    answered = find_by_message_id(s, news, posted->references);
  }
  if (group->board != 0) {
    request.area = group->name;
    request.to_name = answered ? author_name(answered->article) : "All";
    // An author whose From has no display name gives an empty string, which is no addressee.
    if (request.to_name.empty()) request.to_name = "All";
  } else if (!take_to_line(request.body, request)) {
    // A reply goes to the author of the message answered, at the address of its MSGID.
    NetAddress to;
    // A MSGID is an address, a blank and a serial: "2:5020/1 0000000a" has its last blank at 8,
    // which leaves "2:5020/1" to be parsed. An empty `reply_to` has no blank and is refused.
    const std::size_t blank = request.reply_to.rfind(' ');
    if (!answered || blank == std::string::npos || !parse_address(request.reply_to.substr(0, blank), to)) {
      return put_line(out,
                      "441 Not posted: a netmail needs a first line \"To: Name, zone:net/node.point\" "
                      "or to answer a netmail");
    }
    request.to_name = author_name(answered->article);
    request.to_address = to;
  }
  if (std::optional<std::string> refusal = post_problem(config, *news.post_areas, request)) {
    return put_line(out, "441 Not posted: " + *refusal);
  }
  // A copy with a shorter wait, as a reader is waiting for the answer; the shared configuration
  // keeps its own.
  RunConfig waiting = config;
  waiting.wait_seconds = std::min(config.wait_seconds, kPostLockWaitSeconds);
  std::optional<host::FileLock> held;
  // An empty path means that no lock is taken. Otherwise `held` keeps it over before_post and
  // post_message until the function ends or the handler lets it go.
  if (!news.point_lock.empty()) {
    host::LockResult lock = host::lock_file(news.point_lock, waiting.wait_seconds);
    if (lock.outcome != host::LockOutcome::locked) {
      return put_line(out, "441 Not posted: another MIRLET run holds the point; post it again later");
    }
    held = std::move(lock.lock);
  }
  // A post that cannot be written (the base's lock held past the wait, a
  // write that fails) is refused with the reason; the reader stays.  What
  // the post had written stands as a run that stopped there leaves it, for
  // the next run to finish or undo.
  std::string msgid;
  try {
    if (news.before_post) news.before_post();
    const PostResult result = post_message(waiting, *news.post_areas, request, &msgid);
    put_line(out, "240 Article received, MSGID " + result.msgid);
  } catch (const RunExit& exit) {
    // A failure after the message was written whole (closing the base,
    // listing it for the scan) leaves it to be sent: it is posted, and the
    // reader must not post it again.
    const std::string system_error = host::last_error() != 0 ? host::last_error_text() : "";
    const auto error = static_cast<FatalError>(exit.code);
    // Nothing more is written from here on, so the point is free for others while the base is
    // looked through.
    held.reset();
    bool stored = false;
    if (!msgid.empty() && error != FatalError::base_locked) {
      try {
        stored = find_by_message_id(s, news, message_id_of_msgid(msgid)).has_value();
      } catch (const RunExit&) {
        // The base cannot be read now either: the post is told as failed.
      }
    }
    if (stored) return put_line(out, "240 Article received, MSGID " + msgid);
    if (error == FatalError::base_locked) {
      return put_line(out, "441 Not posted: another program (a message editor?) holds the message base; "
                           "post it again later");
    }
    std::string reason = fatal_message(error);
    if (!system_error.empty()) reason += ": " + system_error;
    // The reason becomes a single response line, so line breaks in it are turned into blanks.
    std::replace_if(reason.begin(), reason.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    put_line(out, "441 Not posted: " + reason);
  }
}

// Takes one line of the article of a POST.
void article_line(NntpSession& s, NewsBase& news, std::string_view line, NntpReply& out) {
  // Tested before a leading dot is taken off: a text line of one dot arrives as ".." and must not
  // end the article.
  if (line == ".") {
    // Command mode is back before the post is tried, so the next line is read as a command
    // whatever comes of it.
    s.posting = false;
    post_article(s, news, out);
    s.article.clear();
    // Gives back the memory of the article, which an idle session would otherwise keep.
    s.article.shrink_to_fit();
    s.article_refusal.reset();
    return;
  }
  // After a refusal the remaining lines are still swallowed up to the lone dot; otherwise they
  // would be taken for commands.
  if (s.article_refusal) return;
  if (line.starts_with('.')) line.remove_prefix(1);
  // The 2 stands for the CR LF added below, so the stored article never exceeds kMaxArticleBytes.
  if (s.article.size() + line.size() + 2 > kMaxArticleBytes) {
    s.article_refusal = strprintf("Not posted: the article is longer than %zu bytes", kMaxArticleBytes);
    return;
  }
  s.article.append(line);
  s.article.append("\r\n");
}

// The answer depends on the session: POST is named only where posting is set up, and AUTHINFO only
// until the reader has logged in.
void capabilities(const NntpSession& s, const NewsBase& news, NntpReply& out) {
  put_line(out, "101 Capability list:");
  put_data_line(out, "VERSION 2");
  put_data_line(out, "READER");
  put_data_line(out, "HDR");
  put_data_line(out, "OVER MSGID");
  put_data_line(out, "LIST ACTIVE NEWSGROUPS OVERVIEW.FMT HEADERS");
  put_data_line(out, "NEWNEWS");
  if (may_post(news)) put_data_line(out, "POST");
  if (s.user == nullptr) put_data_line(out, "AUTHINFO USER");
  put_data_line(out, "IMPLEMENTATION MIRLET");
  put_end(out);
}

void help(NntpReply& out) {
  put_line(out, "100 Help text follows");
  for (const char* line :
       {"ARTICLE [number|<message-id>]", "AUTHINFO USER name|PASS password", "BODY [number|<message-id>]",
        "CAPABILITIES", "DATE", "GROUP newsgroup", "HDR field [range|<message-id>]", "HEAD [number|<message-id>]",
        "HELP", "LAST", "LIST [ACTIVE|NEWSGROUPS [wildmat]|OVERVIEW.FMT|HEADERS]", "LISTGROUP [newsgroup [range]]",
        "MODE READER", "NEWGROUPS [yy]yymmdd hhmmss [GMT]", "NEWNEWS wildmat [yy]yymmdd hhmmss [GMT]", "NEXT",
        "OVER [range|<message-id>]", "POST", "QUIT", "STAT [number|<message-id>]", "XHDR field [range|<message-id>]",
        "XOVER [range]"}) {
    put_data_line(out, line);
  }
  put_end(out);
}

// Selects the group named `name`, writing the error response when it
// cannot be.
const NewsGroup* group_named(NntpSession& s, NewsBase& news, std::string_view name, NntpReply& out) {
  // Null means that the error response is already written, so callers just return. Otherwise the
  // group is selected and listed afresh, and the caller writes the success line.
  const NewsGroup* g = find_group(news, name);
  if (g == nullptr) {
    put_line(out, "411 No such newsgroup");
    return nullptr;
  }
  if (!may_read(s, *g)) {
    put_line(out, "480 Authentication required for the netmail group");
    return nullptr;
  }
  return select_group(s, news, *g, out) ? g : nullptr;
}

}  // namespace

std::string nntp_greeting(const NewsBase& news) {
  return may_post(news) ? "200 MIRLET news server ready, posting allowed\r\n"
                        : "201 MIRLET news server ready (no posting)\r\n";
}

void nntp_overlong_line(NntpSession& s, NntpReply& out) {
  // Within an article nothing is answered yet, as the client expects a response only after the
  // lone dot. The first reason found is the one kept.
  if (!s.posting) return put_line(out, strprintf("501 Command line longer than %zu characters", kMaxCommandLine));
  if (!s.article_refusal) {
    s.article_refusal = strprintf("Not posted: a line of the article is longer than %zu characters", kMaxArticleLine);
  }
}

void nntp_command(NntpSession& s, NewsBase& news, std::string_view line, std::int64_t now, NntpReply& out) {
  // Comes before the splitting into words, since an article line such as "QUIT" is text and not a
  // command.
  if (s.posting) return article_line(s, news, line, out);
  const std::vector<std::string_view> args = arguments(line);
  if (args.empty()) return put_line(out, "500 Unknown command");
  const std::string verb = host::upper_case(args[0]);
  if (verb == "CAPABILITIES") return capabilities(s, news, out);
  if (verb == "MODE") {
    if (args.size() == 2 && host::equal_ignoring_case(args[1], "READER")) {
      return put_line(out, may_post(news) ? "200 Reader mode, posting permitted" : "201 Reader mode, posting prohibited");
    }
    return put_line(out, "501 Unknown MODE variant");
  }
  if (verb == "QUIT") {
    s.quit = true;
    return put_line(out, "205 Connection closing");
  }
  if (verb == "DATE") {
    const CivilTime t = civil_of_seconds(now);
    return put_line(out, strprintf("111 %04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second));
  }
  if (verb == "HELP") return help(out);
  if (verb == "AUTHINFO") return authinfo_command(s, news, args, out);
  if (verb == "GROUP") {
    if (args.size() != 2) return put_line(out, "501 Syntax error");
    if (group_named(s, news, args[1], out) != nullptr) put_line(out, group_status(s));
    return;
  }
  if (verb == "LISTGROUP") {
    if (args.size() > 3) return put_line(out, "501 Syntax error");
    if (args.size() >= 2) {
      if (group_named(s, news, args[1], out) == nullptr) return;
    } else if (s.group == nullptr) {
      return put_line(out, "412 No newsgroup selected");
    } else if (!select_group(s, news, *s.group, out)) {
      return;
    }
    Range range{0, 0xFFFFFFFFu};
    if (args.size() == 3) {
      std::optional<Range> r = parse_range(args[2]);
      if (!r) return put_line(out, "501 Syntax error");
      range = *r;
    }
    // The status line counts the whole group; the range only limits the numbers listed after it.
    put_line(out, group_status(s));
    for (const GroupArticle& a : s.listing.articles) {
      if (a.number >= range.low && a.number <= range.high) put_data_line(out, std::to_string(a.number));
    }
    return put_end(out);
  }
  if (verb == "LAST" || verb == "NEXT") {
    if (args.size() != 1) return put_line(out, "501 Syntax error");
    return last_next_command(s, verb == "NEXT", out, news);
  }
  if (verb == "ARTICLE") return article_command(s, news, args, Wanted::article, out);
  if (verb == "HEAD") return article_command(s, news, args, Wanted::head, out);
  if (verb == "BODY") return article_command(s, news, args, Wanted::body, out);
  if (verb == "STAT") return article_command(s, news, args, Wanted::stat, out);
  if (verb == "OVER" || verb == "XOVER") return over_command(s, news, args, out);
  if (verb == "HDR" || verb == "XHDR") return hdr_command(s, news, args, verb == "XHDR", out);
  if (verb == "LIST") return list_command(s, news, args, out);
  if (verb == "NEWGROUPS") return newgroups_command(s, news, args, now, out);
  if (verb == "NEWNEWS") return newnews_command(s, news, args, now, out);
  if (verb == "POST") {
    if (args.size() != 1) return put_line(out, "501 Syntax error");
    if (!may_post(news)) return put_line(out, "440 Posting not permitted");
    if (s.user == nullptr) return put_line(out, "480 Authentication required for posting");
    s.posting = true;
    // Whatever an earlier POST left is cleared, so the new article starts empty and without a
    // refusal.
    s.article.clear();
    s.article_refusal.reset();
    return put_line(out, "340 Send article to be posted, end it with a line of a single dot");
  }
  if (verb == "IHAVE") return put_line(out, "435 Article not wanted: this server takes no transfers");
  put_line(out, "500 Unknown command");
}

namespace {

// The whole text must match, letter case included. After a mismatch the last "*" takes one
// character more and the pattern goes on behind it: for "a*c" and "abcc" the star takes "b", then
// "bc", and the last "c" matches.
bool match_one(std::string_view p, std::string_view t) {
  // Iterative "*" and "?" matching with one step of backtracking.
  std::size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
  while (ti < t.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == t[ti])) {
      ++pi, ++ti;
    } else if (pi < p.size() && p[pi] == '*') {
      // `star` remembers the asterisk and `mark` where its share of the text ends; at first it
      // takes nothing. Earlier asterisks need no second try, so one pair is enough.
      star = pi++;
      mark = ti;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  // The text is used up; what is left of the pattern may only have been asterisks.
  return pi == p.size();
}

}  // namespace

bool wildmat_matches(std::string_view pattern, std::string_view text) {
  // The last pattern that matches decides, so the order counts: "*,!fido*" leaves out "fidotest",
  // while "!fido*,*" lets it in. If none matches the answer is no.
  bool matched = false;
  std::size_t start = 0;
  while (start <= pattern.size()) {
    std::size_t comma = pattern.find(',', start);
    if (comma == std::string_view::npos) comma = pattern.size();
    std::string_view one = pattern.substr(start, comma - start);
    const bool negated = !one.empty() && one.front() == '!';
    if (negated) one.remove_prefix(1);
    if (match_one(one, text)) matched = !negated;
    start = comma + 1;
  }
  return matched;
}
