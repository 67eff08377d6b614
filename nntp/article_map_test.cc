/*
 * Tests the article map at three levels: its byte encoding, the numbering of messages by key, and
 * saving to a file. The encoding tests stay in memory and expect cut, changed or inconsistent
 * bytes to be refused. The numbering test sends one group through several number_articles calls,
 * so each step builds on the numbers the steps before it left there. The save tests make a host
 * call fail, or kill the run at it, and then load the file to see which map it holds.
 */
#include "nntp/article_map.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "frame/frame_test_support.h"
#include "host/fault.h"
#include "testing/test_support.h"

namespace {

// The first group has a gap at number 2, and its next number, 5, is above its highest entry, 4.
// The second has no entries, and a colon and a blank in its name.
ArticleMap two_groups() {
  ArticleMap map;
  map.groups.push_back(MappedGroup{"fidotest", 1767225600, 5, {{1, 11}, {3, 33}, {4, 44}}});
  map.groups.push_back(MappedGroup{"netmail:point user", 1767225601, 1, {}});
  return map;
}

bool same(const ArticleMap& a, const ArticleMap& b) { return encode_article_map(a) == encode_article_map(b); }

TEST(ArticleMapFile, ReadsBackWhatWasWritten) {
  const ArticleMap map = two_groups();
  std::string problem;
  const std::optional<ArticleMap> back = decode_article_map(encode_article_map(map), problem);
  ASSERT_TRUE(back.has_value()) << problem;
  ASSERT_EQ(back->groups.size(), 2u);
  EXPECT_EQ(back->groups[0].name, "fidotest");
  EXPECT_EQ(back->groups[0].created, 1767225600);
  EXPECT_EQ(back->groups[0].next, 5u);
  ASSERT_EQ(back->groups[0].entries.size(), 3u);
  EXPECT_EQ(back->groups[0].entries[1].number, 3u);
  EXPECT_EQ(back->groups[0].entries[1].key, 33u);
  EXPECT_TRUE(back->groups[1].entries.empty());
}

TEST(ArticleMapFile, EveryCutAndEveryChangedByteIsFound) {
  const std::vector<std::uint8_t> bytes = encode_article_map(two_groups());
  std::string problem;
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    EXPECT_FALSE(decode_article_map(std::span(bytes).first(length), problem).has_value()) << length;
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::vector<std::uint8_t> changed = bytes;
    // XOR with a mask that is not zero changes the byte whatever it held, so no position can pass
    // by staying as it was.
    changed[i] ^= 0x10;
    EXPECT_FALSE(decode_article_map(changed, problem).has_value()) << i;
  }
}

TEST(ArticleMapFile, AMapWithItsSumRightButItsNumbersWrongIsRefused) {
  struct Case {
    const char* name;
    MappedGroup group;
    const char* problem;
  } cases[] = {
      {"falling", MappedGroup{"g", 0, 9, {{3, 1}, {2, 2}}}, "group g: article 2 out of order"},
      {"twice", MappedGroup{"g", 0, 9, {{3, 1}, {3, 2}}}, "group g: article 3 out of order"},
      {"at_next", MappedGroup{"g", 0, 3, {{3, 1}}}, "group g: article 3 out of order"},
      {"zero", MappedGroup{"g", 0, 3, {{0, 1}}}, "group g: article 0 out of order"},
  };
  // The encoder writes these groups as they are, so the refusal has to come from the decoder's
  // look at the numbers: they start at 1, rise strictly and stay below next. Article 3 with next
  // at 3 is refused because the next new message would get 3 as well.
  for (const Case& c : cases) {
    ArticleMap map;
    map.groups.push_back(c.group);
    std::string problem;
    EXPECT_FALSE(decode_article_map(encode_article_map(map), problem).has_value()) << c.name;
    EXPECT_EQ(problem, c.problem) << c.name;
  }
}

TEST(ArticleNumbers, KeptForKnownKeysNewForNewOnesNeverGivenTwice) {
  MappedGroup g;
  bool changed = false;
  const std::vector<std::uint64_t> first = {100, 200, 300};
  EXPECT_EQ(number_articles(g, first, changed), (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_TRUE(changed);

  // The same messages listed again, in another order (a pack keeps their
  // order, but a number must not hang on it): the same numbers, no change.
  changed = false;
  const std::vector<std::uint64_t> again = {300, 100, 200};
  EXPECT_EQ(number_articles(g, again, changed), (std::vector<std::uint32_t>{3, 1, 2}));
  EXPECT_FALSE(changed);

  // The newest is gone: its number goes with it and is not given again.
  changed = false;
  // Dropping the entry of key 300 counts as a change although no number is given out; next stays
  // at 4.
  const std::vector<std::uint64_t> without_newest = {100, 200};
  EXPECT_EQ(number_articles(g, without_newest, changed), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_TRUE(changed);
  const std::vector<std::uint64_t> with_new = {100, 200, 400, 300};
  // Key 300 lost its entry in the step before, so it counts as new: 400 takes 4, and 300, listed
  // after it, takes 5 and not its old 3.
  EXPECT_EQ(number_articles(g, with_new, changed), (std::vector<std::uint32_t>{1, 2, 4, 5}));
  EXPECT_EQ(g.next, 6u);

  // A key met twice still gets two numbers.
  const std::vector<std::uint64_t> twice = {100, 100};
  // The first 100 takes its known number 1, the second takes next, which was 6.
  EXPECT_EQ(number_articles(g, twice, changed), (std::vector<std::uint32_t>{1, 6}));
}

TEST(ArticleNumbers, MessagesWithTheSameFieldsGetKeysOfTheirOwn) {
  const std::string_view fields[] = {"Joe", "All", "Hello", "03-05-91", "14:02"};
  const std::uint64_t hash = fields_hash(fields);
  EXPECT_NE(message_key(hash, 0), message_key(hash, 1));
  // Joined together, these fields read the same as those above; the letter "o" has just moved from
  // the subject to the date. The hash must therefore depend on where a field ends.
  const std::string_view shifted[] = {"Joe", "All", "Hell", "o03-05-91", "14:02"};
  EXPECT_NE(fields_hash(shifted), hash);
}

class ArticleMapSaveTest : public FrameTest {
 protected:
  // An assertion that fails leaves the test early; clearing here keeps a fault it had set from
  // reaching the next test.
  ~ArticleMapSaveTest() override { host::clear_faults(); }
};

TEST_F(ArticleMapSaveTest, AMissingMapIsMissingAndADamagedOneIsDamaged) {
  EXPECT_EQ(load_article_map("NNTPMAP.DAT").outcome, MapLoad::missing);
  write("NNTPMAP.DAT", "MIRLETNM and then nothing that reads");
  const LoadedMap damaged = load_article_map("NNTPMAP.DAT");
  EXPECT_EQ(damaged.outcome, MapLoad::damaged);
  EXPECT_EQ(damaged.problem, "its check sum does not match its contents");
}

TEST_F(ArticleMapSaveTest, AFailureOrAKillAtAnyCallLeavesTheOldMapOrTheNew) {
  ArticleMap old_map = two_groups();
  ASSERT_TRUE(save_article_map("NNTPMAP.DAT", old_map));
  ArticleMap new_map = two_groups();
  new_map.groups[0].entries.push_back(MapEntry{5, 55});
  new_map.groups[0].next = 6;
  const std::string old_bytes = read("NNTPMAP.DAT");

  host::clear_faults();
  ASSERT_TRUE(save_article_map("NNTPMAP.DAT", new_map));
  const std::uint64_t calls = host::changing_calls();
  ASSERT_GT(calls, 2u);
  for (std::uint64_t k = 1; k <= calls; ++k) {
    // The round before may have left the new map, so each round starts from the old bytes again.
    write("NNTPMAP.DAT", old_bytes);
    host::clear_faults();
    host::fail_changing_call(k, EIO);
    const bool saved = save_article_map("NNTPMAP.DAT", new_map);
    host::clear_faults();
    const LoadedMap loaded = load_article_map("NNTPMAP.DAT");
    ASSERT_EQ(loaded.outcome, MapLoad::loaded) << k;
    // A save that reports success must have left the new map. One that reports failure may have
    // left either, since the call that failed can come after the new map is in place.
    EXPECT_TRUE(same(loaded.map, saved ? new_map : old_map) || (!saved && same(loaded.map, new_map))) << k;
  }
  for (std::uint64_t k = 1; k <= calls; ++k) {
    write("NNTPMAP.DAT", old_bytes);
    const std::optional<int> exit =
        testing_support::exit_of_killed_run(k, [&] { save_article_map("NNTPMAP.DAT", new_map); });
    // No exit code means that the run was killed and did not end by itself; otherwise the checks
    // below would say nothing about a kill at call k.
    EXPECT_FALSE(exit.has_value()) << k;
    const LoadedMap loaded = load_article_map("NNTPMAP.DAT");
    ASSERT_EQ(loaded.outcome, MapLoad::loaded) << k;
    EXPECT_TRUE(same(loaded.map, old_map) || same(loaded.map, new_map)) << k;
    // The next save after the kill goes through.
    ASSERT_TRUE(save_article_map("NNTPMAP.DAT", new_map)) << k;
  }
}

}  // namespace
