// The overview cache: its file reads back exactly as written or not at all,
// and OVER through it shows what OVER of the messages shows, also after a
// text changed in place or the cache file was spoilt.
#include "nntp/overview_cache.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "frame/journal.h"
#include "host/codec.h"
#include "host/fault.h"
#include "nntp/nntp_test_support.h"

namespace {

OverviewCache sample_cache() {
  OverviewCache cache;
  cache.default_charset = MessageCharset::cp866;
  cache.group = "ru.test";
  cache.text_stamp = host::FileStamp{1, 2, 3, 4, 5};
  for (std::uint32_t n : {3u, 7u}) {
    CachedOverview e;
    e.number = n;
    e.place = n * 2;
    e.fields = 0x1122334455667788ull + n;
    e.text = TextCheck{static_cast<std::uint16_t>(n), 1, 40 + n, 0xCAFE0000u + n};
    e.overview.subject = "Subject " + std::to_string(n);
    e.overview.from = "\"Joe\" <joe@f1.n5020.z2.fidonet.org>";
    e.overview.date = "Tue, 05 Mar 1991 14:02:00 +0100";
    e.overview.message_id = "<" + std::to_string(n) + "@2=3A5020/1>";
    e.overview.references = n == 7 ? "<3@2=3A5020/1>" : "";
    e.overview.bytes = 900 + n;
    e.overview.lines = n;
    cache.entries.push_back(e);
  }
  return cache;
}

// `bytes` with its last four bytes made the CRC-32 of the others again.
std::vector<std::uint8_t> with_crc(std::vector<std::uint8_t> bytes) {
  bytes.resize(bytes.size() - 4);
  const std::uint32_t crc = crc32_update(0, bytes);
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
  return bytes;
}

TEST(OverviewCacheFile, ReadsBackAsWrittenAndRefusesAnyOtherBytes) {
  const OverviewCache cache = sample_cache();
  const std::vector<std::uint8_t> bytes = encode_overview_cache(cache);
  std::optional<OverviewCache> back = decode_overview_cache(bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->default_charset, cache.default_charset);
  EXPECT_EQ(back->group, cache.group);
  EXPECT_EQ(back->text_stamp, cache.text_stamp);
  ASSERT_EQ(back->entries.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const CachedOverview& a = back->entries[i];
    const CachedOverview& b = cache.entries[i];
    EXPECT_EQ(a.number, b.number);
    EXPECT_EQ(a.place, b.place);
    EXPECT_EQ(a.fields, b.fields);
    EXPECT_EQ(a.text, b.text);
    EXPECT_EQ(a.overview.subject, b.overview.subject);
    EXPECT_EQ(a.overview.from, b.overview.from);
    EXPECT_EQ(a.overview.date, b.overview.date);
    EXPECT_EQ(a.overview.message_id, b.overview.message_id);
    EXPECT_EQ(a.overview.references, b.overview.references);
    EXPECT_EQ(a.overview.bytes, b.overview.bytes);
    EXPECT_EQ(a.overview.lines, b.overview.lines);
  }
  OverviewCache unstamped = cache;
  unstamped.text_stamp.reset();
  back = decode_overview_cache(encode_overview_cache(unstamped));
  ASSERT_TRUE(back.has_value());
  EXPECT_FALSE(back->text_stamp.has_value());

  // The offset of the first entry: magic, version, charset, the name, the
  // stamp's flag and stamp, the count.
  const std::size_t first_entry = 8 + 4 + 1 + 2 + cache.group.size() + 1 + 40 + 4;
  struct Damage {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Damage> damages;
  auto changed = [&](std::size_t at, std::uint8_t value, bool fix_crc) {
    std::vector<std::uint8_t> b = bytes;
    b[at] = value;
    return fix_crc ? with_crc(b) : b;
  };
  damages.push_back({"a byte of an overview changed", changed(bytes.size() / 2, bytes[bytes.size() / 2] ^ 0x20, false)});
  damages.push_back({"one byte short", std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 1)});
  std::vector<std::uint8_t> longer = bytes;
  longer.push_back(0);
  damages.push_back({"one byte more", longer});
  damages.push_back({"the magic", changed(0, 'X', true)});
  damages.push_back({"another version", changed(8, 3, true)});
  damages.push_back({"a charset there is not", changed(12, 99, true)});
  damages.push_back({"a stamp flag neither 0 nor 1", changed(15 + cache.group.size(), 2, true)});
  damages.push_back({"more entries than bytes", changed(first_entry - 4, 3, true)});
  damages.push_back({"numbers out of order", changed(first_entry, 9, true)});
  damages.push_back({"nothing", {}});
  for (const Damage& d : damages) {
    EXPECT_FALSE(decode_overview_cache(d.bytes).has_value()) << d.what;
  }
}

class OverviewCacheTest : public NewsTest {
 protected:
  // OVER of the whole group `group`, with the cache or without.
  std::string over(const char* group, bool cached) {
    news_.overview_cache = cached;
    send(std::string("GROUP ") + group);
    return send("OVER 1-");
  }
};

TEST_F(OverviewCacheTest, OverThroughTheCacheShowsWhatTheMessagesShow) {
  for (const char* group : {"fidotest", "ru.test"}) {
    SCOPED_TRACE(group);
    const std::string made = over(group, false);
    ASSERT_TRUE(made.starts_with("224 ")) << made;
    EXPECT_EQ(over(group, true), made) << "the OVER that writes the cache";
    EXPECT_EQ(over(group, true), made) << "the OVER that reads it";
  }
  const std::optional<OverviewCache> cache = load_overview_cache("NNTP002.OVR", "ru.test", MessageCharset::cp437);
  ASSERT_TRUE(cache.has_value());
  ASSERT_EQ(cache->entries.size(), 1u);
  EXPECT_TRUE(cache->text_stamp.has_value());
  // A cache made for another charset of messages without CHRS is not this one.
  EXPECT_FALSE(load_overview_cache("NNTP002.OVR", "ru.test", MessageCharset::cp866).has_value());
  EXPECT_FALSE(load_overview_cache("NNTP002.OVR", "fidotest", MessageCharset::cp437).has_value());
}

TEST_F(OverviewCacheTest, AnOverviewIsMadeAgainWhenTheTextChangedInPlaceOrTheCacheIsSpoilt) {
  const std::string before = over("fidotest", true);
  ASSERT_NE(before.find("<1a2b3c4d@2=3A5020/1.4>"), std::string::npos) << before;
  // An editor rewrites the text in its own blocks: the header stays as it was.
  std::string text = read("BASE/MSGTXT.BBS");
  const std::size_t at = text.find("1a2b3c4d");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 8, "99999999");
  write("BASE/MSGTXT.BBS", text);
  const std::string after = over("fidotest", true);
  EXPECT_NE(after.find("\t<99999999@2=3A5020/1.4>\t"), std::string::npos) << after;
  EXPECT_EQ(after, over("fidotest", false));

  std::string spoilt = read("NNTP001.OVR");
  ASSERT_GT(spoilt.size(), 40u);
  spoilt[spoilt.size() / 2] = static_cast<char>(spoilt[spoilt.size() / 2] ^ 0x01);
  write("NNTP001.OVR", spoilt);
  EXPECT_EQ(over("fidotest", true), after);
  EXPECT_NE(read("NNTP001.OVR"), spoilt) << "written anew";
  EXPECT_TRUE(load_overview_cache("NNTP001.OVR", "fidotest", MessageCharset::cp437).has_value());
}

// A reader that has not seen a Message-ID finds it where the cache says,
// read afresh; an id the cache does not hold, when the cache holds the whole
// group as it stands, is not there; and once a text changed, the cache's
// word counts for nothing.
TEST_F(OverviewCacheTest, ArticleByMessageIdIsLookedForWhereTheCacheSays) {
  over("fidotest", true);
  auto fresh_article = [&](const std::string& id) {
    NntpSession reader;
    NntpReply out;
    nntp_command(reader, news_, "ARTICLE " + id, kNow, out);
    return out.text;
  };
  EXPECT_TRUE(fresh_article("<1a2b3c4d@2=3A5020/1.4>").starts_with("220 0 <1a2b3c4d@2=3A5020/1.4>\r\n"));
  EXPECT_EQ(fresh_article("<00000099@2=3A5020/2>"), "430 No article with that message-id\r\n");
  std::string text = read("BASE/MSGTXT.BBS");
  const std::size_t at = text.find("1a2b3c4d");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 8, "99999999");
  write("BASE/MSGTXT.BBS", text);
  EXPECT_EQ(fresh_article("<1a2b3c4d@2=3A5020/1.4>"), "430 No article with that message-id\r\n");
  EXPECT_TRUE(fresh_article("<99999999@2=3A5020/1.4>").starts_with("220 0 <99999999@2=3A5020/1.4>\r\n"));
}

// An OVER whose writing of the cache fails or is killed at any of its
// changing calls shows the messages all the same, changes nothing of the
// base, and leaves no cache the next OVER would take for good when it is not.
TEST_F(OverviewCacheTest, AnOverWhoseCacheWriteFailsOrIsKilledAnywhereStillShowsTheMessages) {
  const std::string made = over("fidotest", false);
  const std::string base_before = read("BASE/MSGHDR.BBS") + read("BASE/MSGTXT.BBS") + read("BASE/MSGIDX.BBS");
  std::filesystem::remove(path("NNTP001.OVR"));
  host::clear_faults();
  ASSERT_EQ(over("fidotest", true), made);
  const std::uint64_t calls = host::changing_calls();
  ASSERT_GT(calls, 2u);
  for (std::uint64_t k = 1; k <= calls; ++k) {
    std::filesystem::remove(path("NNTP001.OVR"));
    host::clear_faults();
    host::fail_changing_call(k, EIO);
    const std::string response = over("fidotest", true);
    host::clear_faults();
    EXPECT_EQ(response, made) << "call " << k;
    EXPECT_EQ(over("fidotest", true), made) << "call " << k;
    EXPECT_EQ(over("fidotest", true), made) << "call " << k;
  }
  for (std::uint64_t k = 1; k <= calls; ++k) {
    std::filesystem::remove(path("NNTP001.OVR"));
    const std::optional<int> exit = testing_support::exit_of_killed_run(k, [&] { over("fidotest", true); });
    EXPECT_FALSE(exit.has_value()) << "call " << k;
    EXPECT_EQ(over("fidotest", true), made) << "call " << k;
    EXPECT_EQ(over("fidotest", true), made) << "call " << k;
  }
  EXPECT_EQ(read("BASE/MSGHDR.BBS") + read("BASE/MSGTXT.BBS") + read("BASE/MSGIDX.BBS"), base_before);
}

}  // namespace
