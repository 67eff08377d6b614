// The messages the news server shows, read from the Hudson base and the
// netmail folder without changing either (a posted article is written
// through compose, as `mirlet post` writes one).
//
// Each area of the areas file whose board is one of the base is a group
// named by its tag in lower case; the netmail folder is the group
// `netmail`, of which a reader sees only the messages to or from the
// FidoNet name of the user they logged in as.  The headers of a group are
// read under the base's lock, as every program that shares the base reads
// it, and so is each message: its header is read again under the lock and
// the message is shown only when it is still the one listed (a toss, an
// editor or a pack may have changed the base since), so that a reader never
// gets a torn message.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "frame/areas.h"
#include "msgbase/message_base.h"
#include "nntp/article.h"
#include "nntp/article_map.h"
#include "nntp/overview_cache.h"
#include "nntp/settings.h"

struct RunConfig;

struct NewsGroup {
  std::string name;         // the tag in lower case, or "netmail"
  int board = 0;            // 1..200; 0 for the netmail group
  std::string description;  // for LIST NEWSGROUPS
};

inline constexpr std::string_view kNetmailGroup = "netmail";

// One message of a listed group.
struct GroupArticle {
  std::uint32_t number = 0;  // the article number
  std::uint32_t place = 0;   // its header's position in the base, or its n.MSG number
  std::uint64_t fields = 0;  // what the key is made of, to find it again unchanged
};

struct GroupListing {
  std::vector<GroupArticle> articles;  // numbers rising
  std::uint32_t next = 1;              // the number the next new message gets
  std::int64_t created = 0;            // when the group was first listed
};

// Where the news server reads from.  Owns the open base.
struct NewsBase {
  std::string hudson_dir;   // the base's directory prefix
  std::string netmail_dir;  // the netmail folder's, empty when there is none
  std::string map_path;     // the map file (article_map.h)
  bool overview_cache = false;  // OVER keeps its overviews beside the map (overview_cache.h)
  NntpSettings settings;
  std::vector<NewsGroup> groups;   // in areas file order, then netmail
  std::optional<MessageBase> base;  // opened when first needed
  std::vector<std::uint8_t> text_blocks;  // the text blocks last read, reused
  // Where posted articles are written (compose/post.h): posting is offered
  // only when both are given.  A post is written holding the point's lock
  // (`point_lock`, when named), as `mirlet post` writes one, so that no run
  // and no other reader's post takes the same MSGID serial meanwhile.
  // With the lock held, `before_post` (when given) finishes what an
  // interrupted run left, as every run does before it writes.
  const RunConfig* post_config = nullptr;
  const AreaTable* post_areas = nullptr;
  std::string point_lock;
  std::function<void()> before_post;
};

// The groups of `areas` (one for each tag, the first area of a tag
// counting) and, when `with_netmail`, the netmail group.
std::vector<NewsGroup> news_groups(const AreaTable& areas, bool with_netmail);

// The group named `name` (letter case ignored), or null.
const NewsGroup* find_group(const NewsBase& news, std::string_view name);

// The messages of each of `groups` now, with their article numbers; of the
// netmail group only those to or from `user_name` (none without one).
// Gives new messages their numbers in the map file, under that file's
// lock, read and written once for all of them.  None, with `problem` saying
// in words what is wrong, when the base or the map cannot be read (a
// damaged map among them) or the map cannot be written.
std::optional<std::vector<GroupListing>> list_groups(NewsBase& news, const std::vector<const NewsGroup*>& groups,
                                                     const std::string& user_name, std::string& problem);

// list_groups of the one group `group`.
std::optional<GroupListing> list_group(NewsBase& news, const NewsGroup& group, const std::string& user_name,
                                       std::string& problem);

// The message `article` of `group` as it stands now; none when it is no
// longer there as it was listed (the caller lists the group again).
std::optional<FtnMessage> read_message(NewsBase& news, const NewsGroup& group, const GroupArticle& article);

// read_message of the message `article` of a group of the base (none for
// the netmail group), and what its text is known by in `check`.  When
// `known` has the message's first block and number of blocks and either
// `blocks_enough` (MSGTXT.BBS has not changed since `known` was taken) or
// the text read has `known`'s length and CRC-32, `unchanged` is set and the
// message comes without its text.  `header`, when given, is the header at
// the article's place as read_base_headers read it with the base's lock
// held since (a NewsReadHold).
std::optional<FtnMessage> read_checked_message(NewsBase& news, const NewsGroup& group, const GroupArticle& article,
                                               const TextCheck* known, bool blocks_enough, TextCheck& check,
                                               bool& unchanged, const HeaderRecord* header = nullptr);

// The `count` headers of the base from position `first` on, with one read;
// false when they cannot all be read.
bool read_base_headers(NewsBase& news, std::uint32_t first, std::uint32_t count, std::vector<HeaderRecord>& headers);

// The stamp of the base's MSGTXT.BBS now; none when the base cannot be
// opened or the host cannot tell.  Taken under the base's lock, it says
// whether a text changed since.
std::optional<host::FileStamp> base_text_stamp(NewsBase& news);

// Holds the base's lock for as long as it lives, so that reading many
// messages (OVER of a whole group) costs one take of the lock and one
// fresh read of the base's index, not one of each for every message; the
// messages read meanwhile are checked as read_message checks them all the
// same.  Holders keep it for a batch of kBatchMessages at most, so that a
// message editor waiting to save is not kept waiting long.
inline constexpr std::size_t kBatchMessages = 500;
class NewsReadHold {
 public:
  explicit NewsReadHold(NewsBase& news);
  ~NewsReadHold();
  NewsReadHold(const NewsReadHold&) = delete;
  NewsReadHold& operator=(const NewsReadHold&) = delete;

 private:
  MessageBase* base_ = nullptr;  // null when the base cannot be opened
};

// The calendar time of a base header's date ("03-05-91") and time ("14:02"),
// and of a stored message's date text ("05 Mar 91  14:02:33", or the
// "Tue  5 Mar 91 14:02" some editors write); fields that do not read so
// stay at their defaults.
CivilTime hudson_civil_time(std::string_view post_date, std::string_view post_time);
CivilTime stored_civil_time(std::string_view date_time);
