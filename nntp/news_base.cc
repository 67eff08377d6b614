/*
 * Serves the message base and the netmail directory as newsgroups. A listing first collects each
 * message's place and a hash of its header fields, then turns the hashes into keys and the keys
 * into lasting article numbers through the article map. The place and hash stay in the listing,
 * and a later read compares the hash again, so that a message which has moved is not taken for
 * another. The base is opened on first use and kept in NewsBase, together with a block buffer that
 * reads share. Board 0 stands for netmail throughout.
 */
#include "nntp/news_base.h"

#include <algorithm>
#include <unordered_map>

#include "frame/journal.h"
#include "frame/text.h"
#include "host/ascii.h"
#include "host/clock.h"
#include "host/dir.h"
#include "host/error.h"
#include "host/file.h"
#include "host/lock.h"
#include "msgbase/netmail.h"
#include "msgbase/stored_message.h"

namespace {

// How long a reader waits for the base's or the map's lock.
constexpr double kLockWaitSeconds = 10;

// Two digits at `pos` of `text`; none when they are not there.
std::optional<int> two_digits(std::string_view text, std::size_t pos) {
  if (pos + 2 > text.size()) return std::nullopt;
  // A blank in the first place counts as 0, so " 5" gives 5; a blank in the second place gives
  // none.
  const char a = text[pos] == ' ' ? '0' : text[pos];
  const char b = text[pos + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return std::nullopt;
  return (a - '0') * 10 + (b - '0');
}

// Two-digit years from 80 on belong to the 1900s, the others to the 2000s: 91 is 1991, 26 is 2026.
int full_year(int yy) { return yy < 80 ? 2000 + yy : 1900 + yy; }

// "zone:net/node", as "%d:%d/%d" writes it (made without a format: it is
// made for every header a listing reads).
std::string address_text(int zone, int net, int node) {
  std::string text = std::to_string(zone);
  text += ':';
  text += std::to_string(net);
  text += '/';
  text += std::to_string(node);
  return text;
}

// The texts of a base header a pack keeps.
std::uint64_t hudson_fields(const HeaderRecord& h) {
  const std::string from = address_text(h.orig_zone, h.orig_net, h.orig_node);
  const std::string to = address_text(h.dest_zone, h.dest_net, h.dest_node);
  // The position is left out, so a message keeps its hash when it moves. Adding, dropping or
  // reordering a field here changes the hashes, and with them the keys the article map knows its
  // messages by.
  const std::string_view fields[] = {h.from_name, h.to_name, h.subject, h.post_date, h.post_time, from, to};
  return fields_hash(fields);
}

std::uint64_t stored_fields(const StoredMsgHeader& h) {
  // Stored messages carry points, which base headers do not, so the addresses here take the form
  // "2:5020/1.4".
  const std::string from = address_text(h.orig_zone, h.orig_net, h.orig_node) + strprintf(".%u", h.orig_point);
  const std::string to = address_text(h.dest_zone, h.dest_net, h.dest_node) + strprintf(".%u", h.dest_point);
  const std::string_view fields[] = {h.from_name, h.to_name, h.subject, h.date_time, from, to};
  return fields_hash(fields);
}

MessageBase* open_base(NewsBase& news, std::string& problem) {
  // A base that failed to open is tried again on the next call. Once it is open, the pointer
  // returned stays good for as long as news.base is left alone.
  if (!news.base) {
    std::string why;
    news.base = base_open(news.hudson_dir, &why);
    if (!news.base) {
      problem = "the message base cannot be opened: " + why;
      return nullptr;
    }
    news.base->lock_wait_seconds = kLockWaitSeconds;
  }
  return &*news.base;
}

struct Listed {
  // For a board this is the position in the base, for netmail the number of the .MSG file.
  std::uint32_t place = 0;
  std::uint64_t fields = 0;
};

// The messages of board `board`, in position order.
std::optional<std::vector<Listed>> board_messages(NewsBase& news, int board, std::string& problem) {
  MessageBase* base = open_base(news, problem);
  if (base == nullptr) return std::nullopt;
  std::vector<Listed> listed;
  // Held until the function returns, so that the count, the index and the headers all belong to
  // one state of the base.
  BaseLockHold lock(*base);
  const int count = base_count(*base);
  // The headers are read a run at a time: a run from the first of the
  // board's messages on, as far as the next kHeaderRun positions.
  constexpr int kHeaderRun = 256;
  std::vector<HeaderRecord> headers;
  for (int position = 0; position < count; ++position) {
    const IndexRecord& index = base->index[static_cast<std::size_t>(position)];
    // The index alone rules out other boards and deleted messages, so no header is read until a
    // message of this board turns up.
    if (index.board != board || index.msg_num == kDeletedNumber) continue;
    // The last run is cut at the end of the base: with 300 messages, a run from position 200 has
    // 100 headers.
    const int run = std::min(kHeaderRun, count - position);
    if (!base_read_headers_at(*base, position, run, headers)) {
      problem = "the message base cannot be read: " + host::last_error_text();
      return std::nullopt;
    }
    for (int k = 0; k < run; ++k, ++position) {
      const IndexRecord& at = base->index[static_cast<std::size_t>(position)];
      const HeaderRecord& header = headers[static_cast<std::size_t>(k)];
      // A run holds whatever lies in that stretch of the base, so its entries are checked again
      // one by one.
      if (at.board != board || at.msg_num == kDeletedNumber) continue;
      // The header has to agree with the index: a message marked deleted in the header, or with
      // another board there, is left out.
      if ((header.msg_attr & kAttrDeleted) != 0 || header.board != board) continue;
      listed.push_back(Listed{static_cast<std::uint32_t>(position), hudson_fields(header)});
    }
    // Both loops move the position. A run of 256 from 10 leaves it at 266; one is taken off here
    // because the outer loop adds it back.
    --position;
  }
  return listed;
}

// The stored message n.MSG of `dir`, whole; none when it cannot be read.
std::optional<std::vector<std::uint8_t>> stored_message_bytes(const std::string& dir, std::uint32_t number) {
  // The name is joined straight on, so the directory has to end in its separator: number 7 gives
  // "7.MSG" after it.
  std::optional<host::File> file = host::open_file(dir + strprintf("%u.MSG", number), host::OpenMode::read);
  if (!file) return std::nullopt;
  return file->read_rest();
}

// The netmail of `user_name`, in number order.
std::vector<Listed> netmail_messages(const NewsBase& news, const std::string& user_name) {
  std::vector<Listed> listed;
  // Without a user name nothing is listed; an empty name would otherwise match messages whose
  // sender or receiver is empty.
  if (news.netmail_dir.empty() || user_name.empty()) return listed;
  host::DirSearch search = host::dir_search(news.netmail_dir + "*.MSG");
  while (std::optional<host::FoundFile> found = host::dir_next(search)) {
    const std::uint32_t number = stored_message_number(found->name);
    if (number == 0) continue;
    // A message that went away since the listing is simply not shown.
    std::optional<host::File> file = host::open_file(news.netmail_dir + found->name, host::OpenMode::read);
    if (!file) continue;
    std::array<std::uint8_t, kStoredMsgHeaderSize> bytes{};
    std::optional<std::size_t> got = file->read(bytes.data(), bytes.size());
    // A file too short to hold a whole header is passed over.
    if (!got || *got < kStoredMsgHeaderSize) continue;
    const StoredMsgHeader h = decode_stored_header(bytes);
    // Users see the netmail they wrote as well as what was sent to them.
    if (!host::equal_ignoring_case(h.to_name, user_name) && !host::equal_ignoring_case(h.from_name, user_name)) continue;
    listed.push_back(Listed{number, stored_fields(h)});
  }
  // A directory search promises no order by number. Sorting first means that new messages get
  // their article numbers in the order of their file numbers.
  std::sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) { return a.place < b.place; });
  return listed;
}

}  // namespace

std::vector<NewsGroup> news_groups(const AreaTable& areas, bool with_netmail) {
  std::vector<NewsGroup> groups;
  for (const AreaEntry& area : areas) {
    // Board 0 means netmail in this code, so an area without a real board must not become a group.
    if (area.board < 1 || area.board > kBoardCount) continue;
    const std::string name = host::lower_case(area.tag);
    if (name == kNetmailGroup) continue;
    // Tags that differ just in letter case give the same group name; the first area keeps it, as
    // find_group could not reach a second.
    const bool known = std::any_of(groups.begin(), groups.end(), [&](const NewsGroup& g) { return g.name == name; });
    if (known) continue;
    groups.push_back(NewsGroup{name, area.board, "FidoNet area " + area.tag});
  }
  if (with_netmail) groups.push_back(NewsGroup{std::string(kNetmailGroup), 0, "FidoNet netmail"});
  return groups;
}

const NewsGroup* find_group(const NewsBase& news, std::string_view name) {
  for (const NewsGroup& g : news.groups) {
    // The pointer leads into news.groups and is good until that list changes.
    if (host::equal_ignoring_case(g.name, name)) return &g;
  }
  return nullptr;
}

std::optional<std::vector<GroupListing>> list_groups(NewsBase& news, const std::vector<const NewsGroup*>& groups,
                                                     const std::string& user_name, std::string& problem) {
  // The messages of every group first, each board under the base's lock;
  // the map's lock is taken only then, so that no reader holds both.
  std::vector<std::vector<Listed>> listed(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (groups[g]->board == 0) {
      listed[g] = netmail_messages(news, user_name);
    } else if (std::optional<std::vector<Listed>> messages = board_messages(news, groups[g]->board, problem)) {
      listed[g] = std::move(*messages);
    } else {
      // One group that cannot be read fails the whole listing, before the map is touched.
      return std::nullopt;
    }
  }

  // Loading, numbering and saving have to happen under this one lock. Otherwise two readers could
  // start from the same map and give one number to different messages.
  host::LockResult lock = host::lock_file(news.map_path + ".LCK", kLockWaitSeconds);
  if (lock.outcome != host::LockOutcome::locked) {
    problem = lock.outcome == host::LockOutcome::busy ? "the article map is locked by another reader"
                                                      : "the article map cannot be locked: " + host::last_error_text();
    return std::nullopt;
  }
  LoadedMap loaded = load_article_map(news.map_path);
  // A map that does not exist yet passes this check, and numbering goes ahead. A damaged one stops
  // everything, because numbering anew over it could give old numbers to other messages.
  if (loaded.outcome == MapLoad::damaged || loaded.outcome == MapLoad::unreadable) {
    problem = strprintf("the article map %s is %s: %s; it is left as it is for you to look at (remove it to number "
                        "all articles anew)",
                        shown_path(news.map_path).c_str(),
                        loaded.outcome == MapLoad::damaged ? "damaged" : "unreadable", loaded.problem.c_str());
    return std::nullopt;
  }
  bool changed = false;
  std::vector<GroupListing> listings(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    std::vector<std::uint64_t> keys;
    keys.reserve(listed[g].size());
    std::unordered_map<std::uint64_t, std::uint32_t> seen;
    // The count sets apart messages whose fields are all the same: the first gets the key for 0,
    // the second the key for 1, and so on in listing order.
    for (const Listed& l : listed[g]) keys.push_back(message_key(l.fields, seen[l.fields]++));
    // The netmail group is numbered for each user apart.
    const std::string map_group = groups[g]->board == 0
                                      ? std::string(kNetmailGroup) + ":" + host::lower_case(user_name)
                                      : groups[g]->name;
    const std::size_t before = loaded.map.groups.size();
    // The reference points into the map's list of groups, which the next call may enlarge, so it
    // must not be kept beyond this round.
    MappedGroup& mapped = mapped_group(loaded.map, map_group, host::now_seconds());
    // A group that was just added makes the map worth saving even when it has no articles, so that
    // its creation time is kept.
    changed = changed || loaded.map.groups.size() != before;
    const std::vector<std::uint32_t> numbers = number_articles(mapped, keys, changed);
    GroupListing& listing = listings[g];
    // Read after number_articles, which moves next past the numbers it has just given.
    listing.next = mapped.next;
    listing.created = mapped.created;
    listing.articles.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
      listing.articles.push_back(GroupArticle{numbers[i], listed[g][i].place, listed[g][i].fields});
    }
    // Listing order and number order can differ: a message that kept its old number may stand
    // behind one that got a newer number.
    std::sort(listing.articles.begin(), listing.articles.end(),
              [](const GroupArticle& a, const GroupArticle& b) { return a.number < b.number; });
  }
  // A map that did not change is not written. When the save fails no listing is returned, since
  // numbers that were not kept could go to other messages later.
  if (changed && !save_article_map(news.map_path, loaded.map)) {
    problem = strprintf("the article map %s cannot be written: %s", shown_path(news.map_path).c_str(),
                        host::last_error_text().c_str());
    return std::nullopt;
  }
  return listings;
}

std::optional<GroupListing> list_group(NewsBase& news, const NewsGroup& group, const std::string& user_name,
                                       std::string& problem) {
  std::optional<std::vector<GroupListing>> listings = list_groups(news, {&group}, user_name, problem);
  if (!listings) return std::nullopt;
  // list_groups gives one listing for each group asked for, so the front one is there.
  return std::move(listings->front());
}

std::optional<FtnMessage> read_message(NewsBase& news, const NewsGroup& group, const GroupArticle& article) {
  FtnMessage message;
  if (group.board == 0) {
    std::optional<std::vector<std::uint8_t>> bytes = stored_message_bytes(news.netmail_dir, article.place);
    if (!bytes || bytes->size() < kStoredMsgHeaderSize) return std::nullopt;
    const StoredMsgHeader h = decode_stored_header(*bytes);
    // The file number may belong to another message by now; different fields mean that the listed
    // one is gone.
    if (stored_fields(h) != article.fields) return std::nullopt;
    message.from_name = h.from_name;
    message.to_name = h.to_name;
    message.subject = h.subject;
    message.date = stored_civil_time(h.date_time);
    message.header_origin = NetAddress{h.orig_zone, h.orig_net, h.orig_node, h.orig_point};
    message.text.assign(bytes->begin() + kStoredMsgHeaderSize, bytes->end());
    // A stored message may end in a NUL.
    if (const std::size_t nul = message.text.find('\0'); nul != std::string::npos) message.text.resize(nul);
    return message;
  }
  // With no earlier check to compare against, the text is read in full and unchanged stays false.
  bool unchanged = false;
  TextCheck check;
  return read_checked_message(news, group, article, nullptr, false, check, unchanged);
}

std::optional<FtnMessage> read_checked_message(NewsBase& news, const NewsGroup& group, const GroupArticle& article,
                                               const TextCheck* known, bool blocks_enough, TextCheck& check,
                                               bool& unchanged, const HeaderRecord* header) {
  // Set first, so that each early return below leaves it false. When it ends up true the message
  // comes back without its text, and the caller has to use the text it already has.
  unchanged = false;
  std::string problem;
  MessageBase* base = open_base(news, problem);
  if (base == nullptr || group.board == 0) return std::nullopt;
  BaseLockHold lock(*base);
  HeaderRecord h;
  // The base may have become shorter since the listing was made.
  if (static_cast<int>(article.place) >= base_count(*base)) return std::nullopt;
  if (header != nullptr) {
    // A header the caller already has saves a read, but goes through the same checks below.
    h = *header;
  } else if (!base_read_header_at(*base, static_cast<int>(article.place), h)) {
    return std::nullopt;
  }
  if ((h.msg_attr & kAttrDeleted) != 0 || h.board != group.board || hudson_fields(h) != article.fields) {
    return std::nullopt;
  }
  FtnMessage message;
  message.from_name = h.from_name;
  message.to_name = h.to_name;
  message.subject = h.subject;
  message.date = hudson_civil_time(h.post_date, h.post_time);
  message.header_origin = NetAddress{h.orig_zone, static_cast<std::uint16_t>(h.orig_net),
                                     static_cast<std::uint16_t>(h.orig_node), 0};
  check.start_block = h.start_block;
  check.num_blocks = static_cast<std::uint16_t>(h.num_blocks);
  const bool same_blocks = known != nullptr && known->start_block == check.start_block &&
                           known->num_blocks == check.num_blocks;
  if (same_blocks && blocks_enough) {
    // The start and number of blocks match and the caller accepts that as proof, so no text is
    // read; length and checksum are carried over to keep the check complete.
    check = *known;
    unchanged = true;
    return message;
  }
  // The blocks as they are on disk are what is checked: a text that reads
  // the same is found so without being assembled.
  std::vector<std::uint8_t>& blocks = news.text_blocks;
  // The buffer in news is used again by the next read, so its contents have to be turned into the
  // message's own text before that.
  if (!base_read_text_blocks(*base, h, blocks)) return std::nullopt;
  check.length = static_cast<std::uint32_t>(blocks.size());
  check.crc = crc32_update(0, blocks);
  // same_blocks is tested first because it is false when known is null.
  if (same_blocks && check == *known) {
    unchanged = true;
    return message;
  }
  message.text = text_of_blocks(blocks);
  return message;
}

bool read_base_headers(NewsBase& news, std::uint32_t first, std::uint32_t count, std::vector<HeaderRecord>& headers) {
  std::string problem;
  MessageBase* base = open_base(news, problem);
  // The null test has to come first. A range that runs past the end of the base gives false
  // without a read.
  return base != nullptr && first + count <= static_cast<std::uint32_t>(base_count(*base)) &&
         base_read_headers_at(*base, static_cast<int>(first), static_cast<int>(count), headers);
}

std::optional<host::FileStamp> base_text_stamp(NewsBase& news) {
  std::string problem;
  MessageBase* base = open_base(news, problem);
  // A base that cannot be opened gives no stamp, the same answer as a stamp that cannot be had.
  return base == nullptr ? std::nullopt : base->txt.stamp();
}

NewsReadHold::NewsReadHold(NewsBase& news) {
  std::string problem;
  // When the base does not open, base_ stays null: nothing is locked, and the destructor has
  // nothing to unlock.
  base_ = open_base(news, problem);
  if (base_ != nullptr) base_lock(*base_);
}

NewsReadHold::~NewsReadHold() {
  if (base_ != nullptr) base_unlock(*base_);
}

CivilTime hudson_civil_time(std::string_view post_date, std::string_view post_time) {
  CivilTime t;
  // The month comes first: "03-05-91" is 5 March 1991. The characters between the numbers are not
  // looked at.
  const std::optional<int> month = two_digits(post_date, 0);
  const std::optional<int> day = two_digits(post_date, 3);
  const std::optional<int> year = two_digits(post_date, 6);
  // The date is taken whole or not at all; the time below is judged apart from it, so a bad time
  // still leaves a good date.
  if (month && day && year && *month >= 1 && *month <= 12 && *day >= 1 && *day <= 31) {
    t.month = *month, t.day = *day, t.year = full_year(*year);
  }
  const std::optional<int> hour = two_digits(post_time, 0);
  const std::optional<int> minute = two_digits(post_time, 3);
  if (hour && minute && *hour < 24 && *minute < 60) t.hour = *hour, t.minute = *minute;
  return t;
}

CivilTime stored_civil_time(std::string_view date_time) {
  static constexpr std::string_view kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  CivilTime t;
  // "Tue  5 Mar 91 14:02": the weekday goes first.
  std::string_view s = date_time;
  // Dropping "Tue " leaves " 5 Mar 91 14:02", which splits into the four words needed. A date
  // without a weekday starts with a digit or a blank and is left whole.
  if (s.size() > 4 && host::is_ascii_letter(s[0]) && s[3] == ' ') s.remove_prefix(4);
  const std::vector<std::string_view> words = split_words(s);
  if (words.size() < 4) return t;
  const std::optional<int> day = whole_number(words[0]);
  const std::optional<int> year = whole_number(words[2]);
  int month = 0;
  for (int m = 0; m < 12; ++m) {
    if (host::equal_ignoring_case(words[1], kMonthNames[m])) month = m + 1;
  }
  // Any part that does not read leaves the whole result at its defaults, the time included; a year
  // of four digits is refused here.
  if (!day || !year || month == 0 || *day < 1 || *day > 31 || *year > 99) return t;
  t.day = *day, t.month = month, t.year = full_year(*year);
  const std::string_view time = words[3];
  const std::optional<int> hour = two_digits(time, 0);
  const std::optional<int> minute = two_digits(time, 3);
  if (hour && minute && *hour < 24 && *minute < 60) t.hour = *hour, t.minute = *minute;
  // Seconds are optional: "14:02" has nothing at position 6, so the default stays.
  if (std::optional<int> second = two_digits(time, 6); second && *second < 60) t.second = *second;
  return t;
}
