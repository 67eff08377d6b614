#include "msgbase/pack.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>

#include "frame/journal.h"
#include "frame/log.h"
#include "host/clock.h"
#include "host/codec.h"
#include "host/fault.h"
#include "host/path.h"
#include "msgbase/add_message.h"
#include "msgbase/base_check.h"
#include "msgbase/msgbase_test_support.h"

namespace {

const char* const kFiles[] = {"MSGIDX.BBS",   "MSGINFO.BBS",  "MSGHDR.BBS",  "MSGTXT.BBS",
                              "MSGTOIDX.BBS", "ECHOMAIL.BBS", "LASTREAD.BBS"};

// The day the tests pack on.
const std::int64_t kNow = *host::local_calendar_time(2026, 12, 22, 12, 0);

// A message of the fixture base, with what a pack must keep of it.
struct Fixture {
  std::uint16_t number;
  std::uint8_t board;
  std::string date;  // post_date
  std::uint8_t attr;
  std::string subject;
  std::string text;
};

// The messages of the fixture base, in position order.  Board 1 keeps 30
// days, board 2 the newest two; board 3 has no limits.
const Fixture kBase[] = {
    {1, 1, "01-02-91", 0, "old", "an old message\r"},
    {2, 1, "12-20-26", 0, "recent", std::string(600, 'r')},
    {3, 2, "12-01-26", 0, "two-1", "first on board two\r"},
    {4, 1, "12-21-26", kAttrDeleted, "deleted", "gone\r"},
    {5, 2, "12-02-26", 0, "two-2", "second\r"},
    {6, 1, "03-05-91", kAttrLocal | kAttrUnexported, "waiting", "old but not sent yet\r"},
    {7, 2, "12-03-26", 0, "two-3", "third\r"},
    {8, 3, "01-01-80", 0, "three", "no limits here\r"},
    {40000, 2, "12-04-26", kAttrLocal, "editor's", "numbered by the editor past 32767\r"},
};

KeepRule rules(int board) {
  if (board == 1) return KeepRule{30, 0};
  if (board == 2) return KeepRule{0, 2};
  return KeepRule{};
}

// The subjects the pack keeps, in their new order (numbered 1..).
const std::vector<std::string> kKeptSubjects = {"recent", "waiting", "two-3", "three", "editor's"};

// What a message is, apart from where the base keeps it.
struct Message {
  HeaderRecord header;
  std::string text;
};

class PackTest : public BaseTest {
 protected:
  ~PackTest() override { host::clear_faults(); }

  // Builds the fixture base in `dir` ("BASE\"): the messages, reply links
  // (recent <-> waiting, deleted -> recent), ECHOMAIL.BBS listing the
  // waiting message and LASTREAD.BBS of two users.
  void build(const std::string& dir) {
    write(dos_dir_as_relative(dir) + ".keep", "");
    std::optional<MessageBase> base = base_open(dir);
    ASSERT_TRUE(base.has_value());
    for (const Fixture& f : kBase) {
      HeaderRecord h;
      h.msg_num = f.number;
      h.board = f.board;
      h.msg_attr = f.attr;
      h.post_date = f.date;
      h.post_time = "10:30";
      h.from_name = "Sender " + f.subject;
      h.to_name = "All";
      h.subject = f.subject;
      h.orig_net = 5020;
      h.orig_node = static_cast<std::int16_t>(f.number);
      h.times_read = 3;
      if (f.number == 2) h.next_reply = 6;
      if (f.number == 6) h.prev_reply = 2;
      if (f.number == 4) h.prev_reply = 2;
      if (f.number == 7) h.prev_reply = 3;  // to a purged message: cleared
      ASSERT_TRUE(base_append(*base, h, f.text));
    }
    ASSERT_TRUE(base_close(*base));
    const std::string host_dir = dos_dir_as_relative(dir);
    write(host_dir + "ECHOMAIL.BBS", Bytes().u16(5).str());
    // User 1 read board 1 up to "deleted" (4), board 2 up to "two-2" (5),
    // board 3 nothing; user 2 read board 2 up to the editor's message.
    Bytes last_read;
    for (int user = 0; user < 2; ++user) {
      for (int board = 1; board <= kBoardCount; ++board) {
        std::uint16_t pointer = 0;
        if (user == 0 && board == 1) pointer = 4;
        if (user == 0 && board == 2) pointer = 5;
        if (user == 1 && board == 2) pointer = 40000;
        last_read.u16(pointer);
      }
    }
    write(host_dir + "LASTREAD.BBS", last_read.str());
  }

  static std::string dos_dir_as_relative(const std::string& dir) {
    std::string out = dir;
    for (char& c : out) {
      if (c == '\\') c = '/';
    }
    return out;
  }

  // The base files in `dir`, for comparing whole bases.
  std::map<std::string, std::string> files(const std::string& dir) const {
    std::map<std::string, std::string> out;
    for (const char* name : kFiles) out[name] = read(dos_dir_as_relative(dir) + name);
    return out;
  }

  // Every message of the base in `dir`, by subject.
  static std::map<std::string, Message> messages(const std::string& dir) {
    std::map<std::string, Message> out;
    std::optional<MessageBase> base = base_open(dir);
    EXPECT_TRUE(base.has_value());
    if (!base) return out;
    for (int p = 0; p < base_count(*base); ++p) {
      Message m;
      EXPECT_TRUE(base_read_header_at(*base, p, m.header));
      m.text = base_read_text(*base, m.header).value_or("<unreadable>");
      out[m.header.subject] = m;
    }
    EXPECT_TRUE(base_close(*base));
    return out;
  }

  // The last-read pointer of `user` (0..) for `board` in `dir`.
  std::uint16_t last_read(const std::string& dir, int user, int board) const {
    const std::string bytes = read(dos_dir_as_relative(dir) + "LASTREAD.BBS");
    const std::size_t at = static_cast<std::size_t>(user) * 2 * kBoardCount + 2 * (board - 1);
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                      (static_cast<std::uint8_t>(bytes[at + 1]) << 8));
  }
};

TEST_F(PackTest, KeepsWhatTheRulesKeepByteForByteUnderNewNumbers) {
  build("BASE\\");
  const std::map<std::string, Message> before = messages("BASE\\");
  const std::uint64_t old_size = [&] {
    std::uint64_t n = 0;
    for (const auto& [name, bytes] : files("BASE\\")) n += name == "ECHOMAIL.BBS" || name == "LASTREAD.BBS" ? 0 : bytes.size();
    return n;
  }();

  const PackResult result = pack_base("BASE\\", rules, kNow, 0);

  const std::map<std::string, Message> after = messages("BASE\\");
  ASSERT_EQ(after.size(), kKeptSubjects.size());
  std::map<std::uint16_t, std::uint16_t> new_number;  // old -> new
  for (std::size_t i = 0; i < kKeptSubjects.size(); ++i) {
    SCOPED_TRACE(kKeptSubjects[i]);
    ASSERT_TRUE(after.count(kKeptSubjects[i]));
    const Message& was = before.at(kKeptSubjects[i]);
    const Message& is = after.at(kKeptSubjects[i]);
    EXPECT_EQ(is.header.msg_num, i + 1);
    new_number[was.header.msg_num] = is.header.msg_num;
    EXPECT_EQ(is.text, was.text);
    // Every field but the number, the text's place and the links as it was.
    HeaderRecord expect = was.header;
    HeaderRecord got = is.header;
    for (HeaderRecord* h : {&expect, &got}) {
      h->msg_num = 0;
      h->start_block = 0;
      h->prev_reply = 0;
      h->next_reply = 0;
    }
    EXPECT_EQ(encode_header(got), encode_header(expect));
  }
  // Reply links follow the new numbers, or go with their message.
  EXPECT_EQ(after.at("recent").header.next_reply, new_number[6]);
  EXPECT_EQ(after.at("waiting").header.prev_reply, new_number[2]);
  EXPECT_EQ(after.at("two-3").header.prev_reply, 0);

  // The summaries agree with the headers; the text has no unused block.
  std::optional<MessageBase> base = base_open("BASE\\");
  ASSERT_TRUE(base.has_value());
  std::optional<std::vector<std::string>> problems = base_check(*base, false);
  ASSERT_TRUE(problems.has_value());
  EXPECT_TRUE(problems->empty()) << (*problems)[0];
  EXPECT_EQ(base_info(*base).high_msg, 5);
  EXPECT_EQ(base_info(*base).low_msg, 1);
  EXPECT_EQ(base_info(*base).total_active, 5);
  EXPECT_EQ(base_info(*base).active[0], 2);
  EXPECT_EQ(base_info(*base).active[1], 2);
  ASSERT_TRUE(base_close(*base));
  std::size_t blocks = 0;
  for (const auto& [subject, m] : after) blocks += static_cast<std::size_t>(m.header.num_blocks);
  EXPECT_EQ(base_file("MSGTXT.BBS").size(), blocks * kTextBlockSize);

  // ECHOMAIL.BBS lists the waiting message at its new position.
  EXPECT_EQ(base_file("ECHOMAIL.BBS"), Bytes().u16(1).str());
  // Last-read pointers: at a kept message its new number; at a purged one
  // the last kept message before it on its board.
  EXPECT_EQ(last_read("BASE\\", 0, 1), new_number[2]);  // "deleted" went: "recent" was read
  EXPECT_EQ(last_read("BASE\\", 0, 2), 0);              // two-1 and two-2 went, none kept before
  EXPECT_EQ(last_read("BASE\\", 0, 3), 0);
  EXPECT_EQ(last_read("BASE\\", 1, 2), new_number[40000]);
  EXPECT_EQ(base_file("LASTREAD.BBS").size(), 2 * 2 * kBoardCount);

  // What the pack reports.
  ASSERT_EQ(result.boards.size(), 3u);
  EXPECT_EQ(result.boards[0].board, 1);
  EXPECT_EQ(result.boards[0].before, 4);
  EXPECT_EQ(result.boards[0].purged, 2);
  EXPECT_EQ(result.boards[1].board, 2);
  EXPECT_EQ(result.boards[1].before, 4);
  EXPECT_EQ(result.boards[1].purged, 2);
  EXPECT_EQ(result.boards[2].before, 1);
  EXPECT_EQ(result.boards[2].purged, 0);
  std::uint64_t new_size = 0;
  for (const auto& [name, bytes] : files("BASE\\")) new_size += name == "ECHOMAIL.BBS" || name == "LASTREAD.BBS" ? 0 : bytes.size();
  EXPECT_EQ(result.bytes_freed, old_size - new_size);
  // Nothing of the work is left behind.
  EXPECT_FALSE(host::resolve_existing("BASE\\PACK.JNL").has_value());
  EXPECT_FALSE(host::resolve_existing("BASE\\.MIRLET.PACK.MSGHDR.BBS").has_value());
}

// The texts are read ahead in pieces: texts that stand in another order than
// their headers (as an editor leaves them when it saves a changed message's
// text at the end), purged messages between kept ones, and a text longer
// than a piece all come over whole.
TEST_F(PackTest, TextsInAnyOrderAndOfAnyLengthComeOverWhole) {
  write("BASE/.keep", "");
  constexpr int kCount = 60;
  {
    std::optional<MessageBase> base = base_open("BASE\\");
    ASSERT_TRUE(base.has_value());
    for (int i = 0; i < kCount; ++i) {
      HeaderRecord h;
      h.msg_num = static_cast<std::uint16_t>(i + 1);
      h.board = 3;
      h.msg_attr = i % 7 == 3 ? kAttrDeleted : 0;
      h.post_date = "12-20-26";
      h.subject = "m" + std::to_string(i);
      const std::size_t length = i == 17 ? 90000 : 300 + static_cast<std::size_t>(i * 2711 % 6000);
      ASSERT_TRUE(base_append(*base, h, std::string(length, static_cast<char>('a' + i % 26)) + "\r"));
    }
    // Every message's text given to the message in the mirrored position.
    std::vector<HeaderRecord> headers(kCount);
    for (int p = 0; p < kCount; ++p) ASSERT_TRUE(base_read_header_at(*base, p, headers[static_cast<std::size_t>(p)]));
    for (int p = 0; p < kCount; ++p) {
      HeaderRecord h = headers[static_cast<std::size_t>(p)];
      const HeaderRecord& mirror = headers[static_cast<std::size_t>(kCount - 1 - p)];
      h.start_block = mirror.start_block;
      h.num_blocks = mirror.num_blocks;
      ASSERT_TRUE(base_write_header(*base, h));
    }
    ASSERT_TRUE(base_close(*base));
  }
  const std::map<std::string, Message> before = messages("BASE\\");
  pack_base("BASE\\", [](int) { return KeepRule{}; }, kNow, 0);
  const std::map<std::string, Message> after = messages("BASE\\");
  for (int i = 0; i < kCount; ++i) {
    const std::string subject = "m" + std::to_string(i);
    SCOPED_TRACE(subject);
    if (i % 7 == 3) {
      EXPECT_FALSE(after.count(subject));
      continue;
    }
    ASSERT_TRUE(after.count(subject));
    EXPECT_EQ(after.at(subject).text, before.at(subject).text);
  }
}

TEST_F(PackTest, APackedBaseWithoutLimitsPacksToItself) {
  build("BASE\\");
  pack_base("BASE\\", rules, kNow, 0);
  const std::map<std::string, std::string> once = files("BASE\\");
  const PackResult again = pack_base("BASE\\", [](int) { return KeepRule{}; }, kNow, 0);
  EXPECT_EQ(files("BASE\\"), once);
  EXPECT_EQ(again.bytes_freed, 0u);
  for (const BoardPacked& b : again.boards) EXPECT_EQ(b.purged, 0) << b.board;
}

TEST_F(PackTest, AnEmptyBaseAndOneWithoutListsPack) {
  std::optional<MessageBase> base = base_open("BASE\\");
  ASSERT_TRUE(base.has_value());
  ASSERT_TRUE(base_close(*base));
  const PackResult result = pack_base("BASE\\", rules, kNow, 0);
  EXPECT_TRUE(result.boards.empty());
  EXPECT_EQ(base_file("MSGHDR.BBS"), "");
  EXPECT_EQ(base_file("ECHOMAIL.BBS"), "<missing>");
  EXPECT_EQ(base_file("LASTREAD.BBS"), "<missing>");
}

TEST_F(PackTest, AMessageAddedDuringThePackLeavesTheBaseAsItWas) {
  build("BASE\\");
  const std::map<std::string, std::string> before = files("BASE\\");
  std::map<std::string, std::string> changed;
  // The rules are asked for while the pack reads the base: a message editor
  // adds a message then.
  const auto editor_adds = [&](int board) {
    if (changed.empty()) {
      std::optional<MessageBase> other = base_open("BASE\\");
      HeaderRecord h;
      h.msg_num = 41000;
      h.board = 3;
      h.subject = "added meanwhile";
      EXPECT_TRUE(other && base_append(*other, h, "new\r") && base_close(*other));
      changed = files("BASE\\");
    }
    return rules(board);
  };
  EXPECT_EQ(exit_code_of([&] { pack_base("BASE\\", editor_adds, kNow, 0); }), 33);
  EXPECT_EQ(files("BASE\\"), changed);
  EXPECT_NE(changed, before);
  EXPECT_FALSE(host::resolve_existing("BASE\\.MIRLET.PACK.MSGHDR.BBS").has_value());
}

TEST_F(PackTest, AFailedPackLeavesTheOldBaseOrTheNewOneWhenItsRunEnds) {
  ASSERT_TRUE(log_open("PACK.LOG"));
  build("REF\\");
  const std::map<std::string, std::string> old_base = files("REF\\");
  host::clear_faults();
  pack_base("REF\\", rules, kNow, 0);
  const std::uint64_t calls = host::changing_calls();
  const std::map<std::string, std::string> new_base = files("REF\\");
  bool saw_old = false;
  bool saw_retried = false;
  // Every changing call fails once, those of the copies into the base files
  // among them: the run itself leaves the old base whole, or tries the
  // failed step of the switch again and ends with the new one.
  for (std::uint64_t k = 1; k <= calls; ++k) {
    SCOPED_TRACE("failed at call " + std::to_string(k));
    const std::string dir = "F" + std::to_string(k) + "\\";
    build(dir);
    host::fail_changing_call(k, k % 2 == 0 ? ENOSPC : EIO);
    const std::optional<int> code = exit_code_of([&] { pack_base(dir, rules, kNow, 0); });
    host::clear_faults();
    const std::map<std::string, std::string> after_run = files(dir);
    if (code) {
      EXPECT_TRUE(*code == 5 || *code == 7) << *code;  // opening the base, or working on it
      EXPECT_EQ(after_run, old_base);
      saw_old = true;
    } else {
      EXPECT_EQ(after_run, new_base);
      saw_retried = saw_retried || read("PACK.LOG").find("trying again") != std::string::npos;
    }
    recover_interrupted_pack(dir, 0);
    EXPECT_EQ(files(dir), after_run);
    EXPECT_FALSE(host::resolve_existing(dir + "PACK.JNL").has_value());
    EXPECT_FALSE(host::resolve_existing(dir + ".MIRLET.PACK.MSGTXT.BBS").has_value());
  }
  EXPECT_TRUE(saw_old);
  EXPECT_TRUE(saw_retried);
}

TEST_F(PackTest, AKilledPackOrRecoveryLeavesTheOldBaseOrTheNewOneAfterTheNextRun) {
  build("REF\\");
  const std::map<std::string, std::string> old_base = files("REF\\");
  pack_base("REF\\", rules, kNow, 0);
  const std::map<std::string, std::string> new_base = files("REF\\");
  bool saw_old = false;
  bool saw_new = false;
  int recoveries_killed = 0;
  bool swept_switch = false;
  bool swept_copied = false;
  for (std::uint64_t k = 1;; ++k) {
    SCOPED_TRACE("killed at call " + std::to_string(k));
    const std::string dir = "K" + std::to_string(k) + "\\";
    build(dir);
    const std::optional<int> exit = testing_support::exit_of_killed_run(k, [&] { pack_base(dir, rules, kNow, 0); });
    if (exit) {
      EXPECT_EQ(*exit, 0);  // the pack made fewer calls than k: it went through
      EXPECT_EQ(files(dir), new_base);
      break;
    }
    // A kill in the middle of the switch, before its copies are recorded
    // done and after: the recovery is killed at each of its calls in turn,
    // and the one after it still finishes the switch.
    const std::optional<std::vector<JournalRecord>> journal = journal_read(dir + "PACK.JNL");
    const bool copied = journal && journal->size() == 2;
    bool& swept = copied ? swept_copied : swept_switch;
    if (journal && !journal->empty() && !swept) {
      swept = true;
      for (std::uint64_t j = 1;; ++j) {
        SCOPED_TRACE("recovery killed at call " + std::to_string(j));
        const std::string copy = "K" + std::to_string(k) + "R" + std::to_string(j) + "\\";
        std::filesystem::copy(dos_dir_as_relative(dir), dos_dir_as_relative(copy));
        const std::optional<int> recovered =
            testing_support::exit_of_killed_run(j, [&] { recover_interrupted_pack(copy, 0); });
        recover_interrupted_pack(copy, 0);
        const std::map<std::string, std::string> now = files(copy);
        EXPECT_TRUE(now == old_base || now == new_base);
        EXPECT_FALSE(host::resolve_existing(copy + "PACK.JNL").has_value());
        std::filesystem::remove_all(dos_dir_as_relative(copy));
        if (recovered) break;
        ++recoveries_killed;
        ASSERT_LT(j, 1000u);
      }
    }
    recover_interrupted_pack(dir, 0);
    const std::map<std::string, std::string> now = files(dir);
    EXPECT_TRUE(now == old_base || now == new_base);
    saw_old = saw_old || now == old_base;
    saw_new = saw_new || now == new_base;
    EXPECT_FALSE(host::resolve_existing(dir + "PACK.JNL").has_value());
    EXPECT_FALSE(host::resolve_existing(dir + ".MIRLET.PACK.MSGTXT.BBS").has_value());
    ASSERT_LT(k, 1000u);
  }
  // Kills came both before the switch and in the middle of it.
  EXPECT_TRUE(saw_old);
  EXPECT_TRUE(saw_new);
  EXPECT_TRUE(swept_switch && swept_copied);
  EXPECT_GT(recoveries_killed, 0);
}

// The base in BASE\ as a failed switch leaves it: the copy into the first
// base file wrote its new contents but could not cut it, and kept failing.
class HalfSwitchedTest : public PackTest {
 protected:
  void SetUp() override {
    build("REF\\");
    pack_base("REF\\", rules, kNow, 0);
    new_base_ = files("REF\\");
    build("BASE\\");
    old_base_ = files("BASE\\");
    host::inject_fault(host::FaultOp::truncate, EIO);
    ASSERT_EQ(exit_code_of([&] { pack_base("BASE\\", rules, kNow, 0); }), 7);
    host::clear_faults();
    ASSERT_NE(console_.err.find("half switched"), std::string::npos) << console_.err;
    ASSERT_NE(files("BASE\\"), old_base_);
    ASSERT_NE(files("BASE\\"), new_base_);
  }

  // Every file of BASE\, the journal and the new files among them.
  std::map<std::string, std::string> everything() const {
    std::map<std::string, std::string> out;
    for (const std::string& name : testing_support::list_dir(path("BASE"))) out[name] = read("BASE/" + name);
    return out;
  }

  std::map<std::string, std::string> old_base_;
  std::map<std::string, std::string> new_base_;
};

TEST_F(HalfSwitchedTest, TheNextRunCarriesTheSwitchThroughAndAFailingOneKeepsTheJournal) {
  EXPECT_TRUE(host::resolve_existing("BASE\\PACK.JNL").has_value());
  // A recovery that fails the same way keeps the journal too.
  host::inject_fault(host::FaultOp::truncate, EIO);
  EXPECT_EQ(exit_code_of([&] { recover_interrupted_pack("BASE\\", 0); }), 7);
  host::clear_faults();
  EXPECT_TRUE(host::resolve_existing("BASE\\PACK.JNL").has_value());
  recover_interrupted_pack("BASE\\", 0);
  EXPECT_EQ(files("BASE\\"), new_base_);
  EXPECT_EQ(testing_support::list_dir(path("BASE")), (std::vector<std::string>{".keep", "ECHOMAIL.BBS", "LASTREAD.BBS",
                                                                                "MSGHDR.BBS", "MSGIDX.BBS", "MSGINFO.BBS",
                                                                                "MSGTOIDX.BBS", "MSGTXT.BBS"}));
}

// A new file as the switch record names it, for writing damaged records.
struct Entry {
  std::string name;
  std::uint64_t length;
  std::uint32_t crc;
};

std::vector<Entry> entries_of(const std::vector<std::uint8_t>& payload) {
  std::vector<Entry> out;
  host::ByteReader in(payload);
  while (in.remaining() > 0) {
    Entry e;
    e.name = in.get_string();
    e.length = in.get_u64();
    e.crc = in.get_u32();
    out.push_back(e);
  }
  return out;
}

std::vector<std::uint8_t> payload_of(const std::vector<Entry>& entries) {
  host::ByteAppender out;
  for (const Entry& e : entries) {
    out.put_string(e.name);
    out.put_u64(e.length);
    out.put_u32(e.crc);
  }
  return out.bytes();
}

// CRC-32 as zip computes it, a bit at a time.
std::uint32_t crc32_of(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (char c : bytes) {
    crc ^= static_cast<std::uint8_t>(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

TEST_F(HalfSwitchedTest, AJournalOrNewFilesNotAsThePackLeftThemAreRefusedChangingNothing) {
  const std::optional<std::vector<JournalRecord>> records = journal_read("BASE\\PACK.JNL");
  ASSERT_TRUE(records.has_value());
  ASSERT_EQ(records->size(), 1u);
  const std::vector<Entry> entries = entries_of((*records)[0].payload);
  ASSERT_EQ(entries.size(), 7u);
  for (const Entry& e : entries) {
    EXPECT_EQ(e.crc, crc32_of(read("BASE/.MIRLET.PACK." + e.name))) << e.name;
    EXPECT_EQ(e.length, read("BASE/.MIRLET.PACK." + e.name).size()) << e.name;
  }
  const std::map<std::string, std::string> as_left = everything();
  const auto entry = [](std::vector<Entry>& e, const std::string& name) -> Entry& {
    return *std::find_if(e.begin(), e.end(), [&](const Entry& x) { return x.name == name; });
  };
  const auto edit = [this](const std::string& name, const std::function<void(std::string&)>& change) {
    return [this, name, change] {
      std::string bytes = read("BASE/.MIRLET.PACK." + name);
      change(bytes);
      write("BASE/.MIRLET.PACK." + name, bytes);
    };
  };
  struct Case {
    const char* what;
    std::function<void(std::vector<Entry>&)> change_record = nullptr;
    std::function<void()> damage = nullptr;  // of the new files
    bool record_follows = false;           // the record gives the damaged files' lengths and CRCs
    std::size_t cut = 0;                   // bytes cut off the record
  };
  const Case cases[] = {
      {"a path for a name", [&](auto& e) { entry(e, "MSGHDR.BBS").name = "..\\MSGHDR.BBS"; }},
      {"a file that is no base file", [&](auto& e) { e.push_back({"AUTOEXEC.BAT", 0, crc32_of("")}); }},
      {"a file named twice", [&](auto& e) { e.push_back(entry(e, "MSGIDX.BBS")); }},
      {"a base file missing", [&](auto& e) { e.erase(e.begin() + 3); }},
      {"a record cut short", {}, {}, false, 3},
      {"another CRC", [&](auto& e) { entry(e, "LASTREAD.BBS").crc ^= 1; }},
      {"a new file changed", {}, edit("MSGTXT.BBS", [](std::string& b) { b[10] ^= 1; })},
      {"a new file longer", {}, edit("MSGIDX.BBS", [](std::string& b) { b += "x"; })},
      {"a new file missing", {}, [this] { std::filesystem::remove(path("BASE/.MIRLET.PACK.MSGHDR.BBS")); }},
      // New files and a record that agree, in lengths no pack writes.
      {"headers of no whole records", {}, edit("MSGHDR.BBS", [](std::string& b) { b += "x"; }), true},
      {"an info record too long", {}, edit("MSGINFO.BBS", [](std::string& b) { b += "x"; }), true},
      {"indexes that disagree with the headers", {}, edit("MSGIDX.BBS", [](std::string& b) { b.resize(b.size() - 3); }),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [name, bytes] : as_left) write("BASE/" + name, bytes);
    if (c.damage) c.damage();
    std::vector<Entry> e = entries;
    if (c.record_follows) {
      for (Entry& x : e) {
        const std::string bytes = read("BASE/.MIRLET.PACK." + x.name);
        x.length = bytes.size();
        x.crc = crc32_of(bytes);
      }
    }
    if (c.change_record) c.change_record(e);
    std::vector<std::uint8_t> payload = payload_of(e);
    payload.resize(payload.size() - c.cut);
    {
      std::optional<Journal> journal = journal_start("BASE\\PACK.JNL");
      ASSERT_TRUE(journal && journal->append('S', payload));
    }
    const std::map<std::string, std::string> before = everything();
    console_.err.clear();
    EXPECT_EQ(exit_code_of([&] { recover_interrupted_pack("BASE\\", 0); }), 36);
    EXPECT_NE(console_.err.find("PACK.JNL is damaged: "), std::string::npos) << console_.err;
    EXPECT_EQ(everything(), before);
  }
  // The journal as the pack wrote it is carried through.
  for (const auto& [name, bytes] : as_left) write("BASE/" + name, bytes);
  recover_interrupted_pack("BASE\\", 0);
  EXPECT_EQ(files("BASE\\"), new_base_);
}

TEST_F(HalfSwitchedTest, TheRecoveryWaitsForTheEditorsLock) {
  testing_support::FileHoldingChild editor({path("BASE/MSGINFO.BBS")});
  ASSERT_TRUE(editor.opened());
  ASSERT_TRUE(editor.try_lock(0, kBaseLockOffset, kBaseLockLength));
  const std::map<std::string, std::string> before = everything();
  EXPECT_EQ(exit_code_of([&] { recover_interrupted_pack("BASE\\", 0); }), 35);
  EXPECT_EQ(everything(), before);
  ASSERT_TRUE(editor.release_lock(0, kBaseLockOffset, kBaseLockLength));
  recover_interrupted_pack("BASE\\", 0);
  EXPECT_EQ(files("BASE\\"), new_base_);
}

TEST_F(PackTest, ThePackHoldsTheEditorsLockAndWaitsForIt) {
  build("BASE\\");
  const std::map<std::string, std::string> before = files("BASE\\");
  testing_support::FileHoldingChild editor({path("BASE/MSGINFO.BBS")});
  ASSERT_TRUE(editor.opened());
  // An editor that holds the lock: the pack changes nothing.
  ASSERT_TRUE(editor.try_lock(0, kBaseLockOffset, kBaseLockLength));
  EXPECT_EQ(exit_code_of([&] { pack_base("BASE\\", rules, kNow, 0); }), 35);
  EXPECT_EQ(files("BASE\\"), before);
  ASSERT_TRUE(editor.release_lock(0, kBaseLockOffset, kBaseLockLength));
  // While the pack reads the base, the editor cannot take the lock; after
  // it, it can.
  int asked = 0;
  int refused = 0;
  pack_base(
      "BASE\\",
      [&](int board) {
        ++asked;
        if (!editor.try_lock(0, kBaseLockOffset, kBaseLockLength)) ++refused;
        return rules(board);
      },
      kNow, 0);
  EXPECT_GT(asked, 0);
  EXPECT_EQ(refused, asked);
  EXPECT_TRUE(editor.try_lock(0, kBaseLockOffset, kBaseLockLength));
}

TEST_F(PackTest, FilesHeldOpenKeepTheirInodeModeAndGroupAndTheHoldersWritesLandInTheBase) {
  build("REF\\");
  pack_base("REF\\", rules, kNow, 0);
  const std::map<std::string, std::string> new_base = files("REF\\");
  build("BASE\\");
  std::vector<std::string> paths;
  for (const char* name : kFiles) paths.push_back(path(std::string("BASE/") + name));
  // As on a shared point: the files of another user's group, which may
  // write them.  Only root can give a file away to another group.
  std::optional<gid_t> group;
  if (geteuid() == 0) {
    for (const char* name : {"nogroup", "users"}) {
      const struct group* g = getgrnam(name);
      if (g != nullptr && g->gr_gid != getegid()) group = g->gr_gid;
    }
  }
  for (const std::string& p : paths) {
    ASSERT_EQ(chmod(p.c_str(), 0664), 0);
    if (group) {
      ASSERT_EQ(chown(p.c_str(), static_cast<uid_t>(-1), *group), 0);
    }
  }
  std::map<std::string, struct stat> before;
  for (const std::string& p : paths) ASSERT_EQ(stat(p.c_str(), &before[p]), 0);

  testing_support::FileHoldingChild editor(paths);
  ASSERT_TRUE(editor.opened());
  pack_base("BASE\\", rules, kNow, 0);
  EXPECT_EQ(files("BASE\\"), new_base);
  for (const std::string& p : paths) {
    SCOPED_TRACE(p);
    struct stat now;
    ASSERT_EQ(stat(p.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, before[p].st_ino);
    EXPECT_EQ(now.st_dev, before[p].st_dev);
    EXPECT_EQ(now.st_mode & 07777, 0664u);
    EXPECT_EQ(now.st_uid, before[p].st_uid);
    EXPECT_EQ(now.st_gid, group ? *group : before[p].st_gid);
  }
  // What the editor writes through the descriptors it held all along is in
  // the base.
  const std::string text = base_file("MSGTXT.BBS");
  ASSERT_TRUE(editor.write_at(3, text.size(), std::string(kTextBlockSize, 'e')));
  ASSERT_TRUE(editor.write_at(6, 0, "\x07\x00"));
  EXPECT_EQ(base_file("MSGTXT.BBS"), text + std::string(kTextBlockSize, 'e'));
  EXPECT_EQ(last_read("BASE\\", 0, 1), 7);
  if (!group) GTEST_SKIP() << "the group was not changed: not running as root, or no other group";
}

TEST(HeaderTime, ReadsTheBaseDateFields) {
  struct Case {
    const char* date;
    const char* time;
    std::optional<std::int64_t> want;
  };
  const Case cases[] = {
      {"03-05-91", "14:02", host::local_calendar_time(1991, 3, 5, 14, 2)},
      {"12-31-05", "23:59", host::local_calendar_time(2005, 12, 31, 23, 59)},
      {"01-01-80", "00:00", host::local_calendar_time(1980, 1, 1, 0, 0)},
      {"03-05-91", "", host::local_calendar_time(1991, 3, 5, 0, 0)},  // no time: the day counts
      {"13-05-91", "14:02", std::nullopt},
      {"03-00-91", "14:02", std::nullopt},
      {"", "", std::nullopt},
      {"Mar 5 91", "14:02", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(header_time(c.date, c.time), c.want) << c.date << " " << c.time;
}

}  // namespace
