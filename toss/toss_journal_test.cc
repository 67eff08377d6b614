#include "toss/toss_journal.h"

#include <filesystem>
#include <functional>
#include <map>

#include "frame/journal.h"
#include "host/codec.h"
#include "msgbase/add_message.h"
#include "msgbase/base_check.h"
#include "msgbase/base_snapshot.h"
#include "msgbase/message_base.h"
#include "toss/inbound.h"
#include "toss/stray.h"
#include "toss/toss_packet.h"
#include "toss/toss_test_support.h"

namespace {

using namespace std::string_literals;
using Payload = std::vector<std::uint8_t>;

constexpr std::uint8_t kBegin = 1;
constexpr std::uint8_t kCommit = 2;
constexpr std::uint8_t kRollBack = 3;

// One journal record, framed as the journal writes it.
std::string record(std::uint8_t kind, const Payload& payload) {
  host::ByteAppender out;
  out.put_u32(static_cast<std::uint32_t>(payload.size()));
  out.put_u8(kind);
  out.put_bytes(payload);
  out.put_u32(crc32_update(0, out.bytes()));
  return std::string(out.bytes().begin(), out.bytes().end());
}

Payload begin_payload(const BaseSnapshot& snapshot, const std::string& packet, std::uint64_t size,
                      std::uint64_t dupes_length = 0) {
  host::ByteAppender out;
  out.put_bytes(encode_snapshot(snapshot));
  out.put_string(packet);
  out.put_u64(size);
  out.put_u64(dupes_length);
  return out.bytes();
}

Payload commit_payload(const std::string& packet, std::uint64_t size, std::vector<std::uint32_t> staged,
                       std::vector<std::string> claimed, const std::string& remainder, bool set_aside = false,
                       std::uint32_t duplicates = 0) {
  host::ByteAppender out;
  out.put_string(packet);
  out.put_u64(size);
  out.put_u32(static_cast<std::uint32_t>(staged.size()));
  for (std::uint32_t n : staged) out.put_u32(n);
  out.put_u32(static_cast<std::uint32_t>(claimed.size()));
  for (const std::string& name : claimed) out.put_string(name);
  out.put_string(remainder);
  out.put_u8(set_aside ? 1 : 0);
  out.put_u32(duplicates);
  return out.bytes();
}

Payload bytes_of(std::size_t n, std::uint8_t value) { return Payload(n, value); }

class TossJournalTest : public TossTest {
 protected:
  // A base of the six messages of OLD.PKT, tossed, and its snapshot.
  TossJournalTest() {
    write_packet("OLD.PKT", packets_of(6));
    toss_inbound(run_);
    six_ = snapshot();
    console_.out.clear();
  }

  testing_support::FixturePacket packets_of(int messages) {
    std::vector<testing_support::FixtureMessage> list;
    for (int i = 0; i < messages; ++i)
      list.push_back(fixture_message("AREA:LOCAL\rmessage " + std::to_string(i) + "\r"));
    return packet_of(list);
  }

  BaseSnapshot snapshot() {
    const BaseSnapshot s = base_snapshot(open_base());
    close_base();
    return s;
  }

  std::uint64_t size_of(const std::string& rel) const { return std::filesystem::file_size(path(rel)); }

  void write_journal(const std::string& bytes) const { write("BASE/TOSS.JNL", bytes); }

  // Every file of the point, by its path.
  std::map<std::string, std::string> point_files() const {
    std::map<std::string, std::string> files;
    for (const char* dir : {"BASE", "IN", "NET"}) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(path(dir))) {
        if (entry.is_regular_file()) {
          files[std::filesystem::relative(entry.path(), path("")).string()] =
              testing_support::read_file(entry.path()).value_or("<unreadable>");
        }
      }
    }
    return files;
  }

  // Expects the journal to be refused with exit code 36, saying `says`,
  // with every file of the point as it was; and toss_journal_problem to
  // say the same without a run.
  void expect_refused(const std::string& says, const std::string& label) {
    const std::map<std::string, std::string> before = point_files();
    const std::optional<std::string> problem = toss_journal_problem(run_.config);
    ASSERT_TRUE(problem.has_value()) << label;
    EXPECT_NE(problem->find(says), std::string::npos) << label << ": " << *problem;
    console_.err.clear();
    EXPECT_EQ(exit_code_of([&] { recover_interrupted_toss(run_); }), 36) << label;
    EXPECT_NE(console_.err.find("The journal BASE/TOSS.JNL is damaged: " + *problem + "; nothing was changed"),
              std::string::npos)
        << label << ": " << console_.err;
    EXPECT_EQ(point_files() == before, true) << label << ": the point was changed";
  }

  BaseSnapshot six_;
};

// Journals that no toss writes, or that do not fit the point as a batch
// interrupted there leaves it, are refused, and nothing is changed.
TEST_F(TossJournalTest, ADamagedOrHostileJournalIsRefusedWithNothingChanged) {
  const BaseSnapshot empty{0, 0, 0};
  const BaseSnapshot s = six_;
  const struct {
    const char* label;
    std::function<std::string()> journal;
    const char* says;
  } cases[] = {
      // Records shorter or longer than their kind.
      {"a beginning of 5 bytes", [&] { return record(kBegin, bytes_of(5, 1)); }, "is a record of 5 bytes"},
      {"a beginning of a snapshot alone", [&] { return record(kBegin, encode_snapshot(s)); },
       "is a record of 18 bytes"},
      {"a beginning with a byte more",
       [&] {
         Payload p = begin_payload(s, "", 0);
         p.push_back(0);
         return record(kBegin, p);
       },
       "is a record of 37 bytes"},
      {"a set-aside flag that is neither 0 nor 1",
       [&] {
         Payload commit = commit_payload("A.PKT", 10, {}, {}, "");
         commit[commit.size() - 5] = 2;  // before the count of duplicates
         return record(kBegin, begin_payload(s, "A.PKT", 10)) + record(kCommit, commit);
       },
       "its commit is a record of"},
      {"a commit of 3 bytes", [&] { return record(kBegin, begin_payload(s, "", 0)) + record(kCommit, bytes_of(3, 0)); },
       "its commit is a record of 3 bytes"},
      {"a commit of 1000 staged numbers with none there",
       [&] {
         host::ByteAppender out;
         out.put_string("A.PKT");
         out.put_u64(10);
         out.put_u32(1000);
         return record(kBegin, begin_payload(s, "A.PKT", 10)) + record(kCommit, out.bytes());
       },
       "its commit is a record of 19 bytes"},
      {"a commit of 70000 claimed names with none there",
       [&] {
         host::ByteAppender out;
         out.put_string("");
         out.put_u64(0);
         out.put_u32(0);
         out.put_u32(70000);
         return record(kBegin, begin_payload(s, "", 0)) + record(kCommit, out.bytes());
       },
       "its commit is a record of"},
      {"a roll-back plan of 10 bytes",
       [&] { return record(kBegin, begin_payload(s, "", 0)) + record(kRollBack, bytes_of(10, 7)); },
       "its roll-back plan is a record of 10 bytes"},
      // Names that are no plain names within their folder.
      {"a packet up the tree", [&] { return record(kBegin, begin_payload(s, "..\\IN\\OLD.PKT", 10)); }, "the path"},
      {"a packet by an absolute path", [&] { return record(kBegin, begin_payload(s, "/etc/passwd.PKT", 10)); },
       "the path"},
      {"a packet on a drive", [&] { return record(kBegin, begin_payload(s, "C:OLD.PKT", 10)); }, "the drive"},
      {"a packet named ..", [&] { return record(kBegin, begin_payload(s, "..", 10)); }, "the name \"..\""},
      {"the control file as a packet", [&] { return record(kBegin, begin_payload(s, "MIRLET.CTL", 10)); },
       "which is no PKT file"},
      {"a packet with a newline", [&] { return record(kBegin, begin_payload(s, "A\n.PKT", 10)); },
       "A\\x0A.PKT\" with a control character"},
      {"a claimed name outside the netmail folder",
       [&] {
         return record(kBegin, begin_payload(s, "", 0)) +
                record(kCommit, commit_payload("", 0, {}, {"..\\MIRLET.CTL"}, ""));
       },
       "as a claimed stray message the path"},
      {"a claimed name of no claimed message",
       [&] {
         return record(kBegin, begin_payload(s, "", 0)) + record(kCommit, commit_payload("", 0, {}, {"2.MSG"}, ""));
       },
       "which is no claimed stray message"},
      {"a claimed control file",
       [&] {
         return record(kBegin, begin_payload(s, "", 0)) +
                record(kCommit, commit_payload("", 0, {}, {".MIRLET.MIRLET.CTL.IMP"}, ""));
       },
       "which is no MSG file"},
      {"a remainder of another name",
       [&] {
         return record(kBegin, begin_payload(s, "A.PKT", 10)) +
                record(kCommit, commit_payload("A.PKT", 10, {}, {}, "MIRLET.CTL"));
       },
       "as the rest of A.PKT the file \"MIRLET.CTL\""},
      {"a commit of another packet",
       [&] {
         return record(kBegin, begin_payload(s, "A.PKT", 10)) +
                record(kCommit, commit_payload("B.PKT", 10, {}, {}, ""));
       },
       "names another packet"},
      {"a packet's commit naming stray messages",
       [&] {
         return record(kBegin, begin_payload(s, "A.PKT", 10)) +
                record(kCommit, commit_payload("A.PKT", 10, {}, {".MIRLET.2.MSG.IMP"}, ""));
       },
       "names stray messages too"},
      {"a staged number 0",
       [&] {
         return record(kBegin, begin_payload(s, "A.PKT", 10)) +
                record(kCommit, commit_payload("A.PKT", 10, {0}, {}, ""));
       },
       "staged netmail number 0"},
      {"a stray import passing messages over as duplicates",
       [&] {
         return record(kBegin, begin_payload(s, "", 0)) +
                record(kCommit, commit_payload("", 0, {}, {".MIRLET.2.MSG.IMP"}, "", false, 1));
       },
       "stray import passes messages over as duplicates"},
      // The duplicate file only grows while a batch is in flight: one that is
      // shorter than the batch found it is not the one it began with.
      {"a batch begun with a longer duplicate file",
       [&] { return record(kBegin, begin_payload(s, "", 0, 8)); },
       "records a duplicate file of 8 bytes, but BASE\\DUPES.DAT holds 0"},
      // Records out of the order of one batch, and bytes that are no record.
      {"a commit alone", [&] { return record(kCommit, commit_payload("A.PKT", 10, {}, {}, "")); },
       "is no beginning of a batch"},
      {"two batches",
       [&] {
         const std::string batch =
             record(kBegin, begin_payload(s, "A.PKT", 10)) + record(kCommit, commit_payload("A.PKT", 10, {}, {}, ""));
         return batch + batch;
       },
       "it holds 4 records"},
      {"bytes after a commit",
       [&] {
         return record(kBegin, begin_payload(s, "A.PKT", 10)) +
                record(kCommit, commit_payload("A.PKT", 10, {}, {}, "")) + "xy";
       },
       "and 2 bytes more"},
      {"a record of an unknown kind", [&] { return record(kBegin, begin_payload(s, "", 0)) + record(9, {}); },
       "is of kind 9"},
      {"a whole record failing its check",
       [&] {
         std::string bad = record(kCommit, commit_payload("A.PKT", 10, {}, {}, ""));
         bad[7] ^= 0x20;
         return record(kBegin, begin_payload(s, "A.PKT", 10)) + bad;
       },
       "from offset 50 on are no record"},
      // A packet is deleted only when its messages are stored or were
      // before: duplicates count, but no more than the packet holds.
      {"a commit of a packet of duplicates beyond its messages",
       [&] {
         write("IN/DUP.PKT", testing_support::packet_bytes(packet_of({fixture_message("AREA:LOCAL\rx\r")})));
         const std::uint64_t size = read("IN/DUP.PKT").size();
         return record(kBegin, begin_payload(s, "DUP.PKT", size)) +
                record(kCommit, commit_payload("DUP.PKT", size, {}, {}, "", false, 2));
       },
       "passes 2 messages of DUP.PKT over as duplicates, where the packet holds 1"},
      {"garbage", [&] { return std::string(300, '\x5A'); }, "its 300 bytes from offset 0 on are no record"},
      // Snapshots that the base cannot have grown from.
      {"an empty snapshot of a packet that is gone",
       [&] { return record(kBegin, begin_payload(empty, "GONE.PKT", 400)); },
       "which is no longer in the inbound directory as it was, and undoing it would drop 6 messages"},
      {"five headers and no text",
       [&] {
         return record(kBegin, begin_payload({5, 0, s.high_msg}, "", 0));
       },
       "keeps 5 headers and 0 bytes of text, but message 1"},
      {"a highest number of 65535",
       [&] {
         return record(kBegin, begin_payload({s.headers, s.text_bytes, 65535}, "", 0));
       },
       "gives 65535 as the highest message number"},
      {"more headers than the base",
       [&] {
         return record(kBegin, begin_payload({9, s.text_bytes, s.high_msg}, "", 0));
       },
       "has 9 headers, the base only 6"},
      {"more text than the base",
       [&] {
         return record(kBegin, begin_payload({6, 1 << 20, s.high_msg}, "", 0));
       },
       "bytes of text, the base only"},
      {"an empty snapshot of a stray import with nothing claimed",
       [&] { return record(kBegin, begin_payload(empty, "", 0)); },
       "would drop 6 messages, with 0 stray messages claimed"},
      {"an empty snapshot of a packet of one message",
       [&] {
         write_packet("ONE.PKT", packets_of(1));
         return record(kBegin, begin_payload(empty, "ONE.PKT", size_of("IN/ONE.PKT")));
       },
       "would drop 6 messages, where the packet holds 1"},
      {"a plan of garbage headers",
       [&] {
         RollBackPlan plan;
         plan.snapshot = empty;
         plan.dropped = 5;
         plan.kept = {std::array<std::uint8_t, kHeaderRecordSize>{}};
         plan.kept[0].fill(0xA5);
         return record(kBegin, begin_payload(empty, "", 0)) + record(kRollBack, encode_roll_back_plan(plan));
       },
       "the kept header 1 of its roll-back plan (message 42405) is no message written on this system"},
      {"a plan of another snapshot",
       [&] {
         RollBackPlan plan;
         plan.snapshot = empty;
         plan.kept = {std::array<std::uint8_t, kHeaderRecordSize>{}};
         return record(kBegin, begin_payload(s, "", 0)) + record(kRollBack, encode_roll_back_plan(plan));
       },
       "goes back to another snapshot"},
      // Commits that would delete what was never stored.
      {"a commit of a packet not tossed",
       [&] {
         write_packet("NEW.PKT", packets_of(3));
         const std::uint64_t size = size_of("IN/NEW.PKT");
         return record(kBegin, begin_payload(s, "NEW.PKT", size)) +
                record(kCommit, commit_payload("NEW.PKT", size, {}, {}, ""));
       },
       "its commit deletes NEW.PKT, a packet of 3 messages, of which the base and the netmail folder hold 0"},
      {"a commit of stray messages not imported",
       [&] {
         write("NET/.MIRLET.7.MSG.IMP", "");
         return record(kBegin, begin_payload(s, "", 0)) +
                record(kCommit, commit_payload("", 0, {}, {".MIRLET.7.MSG.IMP"}, ""));
       },
       "its commit deletes 1 claimed stray messages, but the base holds 0 messages of the batch"},
      // Files that a batch leaves where the journal says no batch made them.
      {"a claimed message and no batch",
       [&] {
         write("NET/.MIRLET.7.MSG.IMP", "");
         return std::string();
       },
       "it records no batch, but the stray message .MIRLET.7.MSG.IMP is claimed"},
      {"a packet's rest and no batch",
       [&] {
         write("IN/.MIRLET.X.PKT.REST", "");
         return std::string();
       },
       "it records no batch, but the packet rest"},
      {"a claimed message beside a packet's toss",
       [&] {
         write("NET/.MIRLET.7.MSG.IMP", "");
         return record(kBegin, begin_payload(s, "OLD.PKT", 10));
       },
       "but the stray message .MIRLET.7.MSG.IMP is claimed"},
      {"a claimed message that the commit does not name",
       [&] {
         write("NET/.MIRLET.7.MSG.IMP", "");
         write("NET/.MIRLET.8.MSG.IMP", "");
         return record(kBegin, begin_payload(s, "", 0)) +
                record(kCommit, commit_payload("", 0, {}, {".MIRLET.7.MSG.IMP"}, ""));
       },
       "the stray message .MIRLET.8.MSG.IMP is claimed, but its commit does not name it"},
      {"a packet's rest of another packet",
       [&] {
         write_packet("NEW.PKT", packets_of(1));
         write("IN/.MIRLET.OTHER.PKT.REST", "");
         return record(kBegin, begin_payload(s, "NEW.PKT", size_of("IN/NEW.PKT")));
       },
       "the packet rest .MIRLET.OTHER.PKT.REST is left, but the batch in flight does not make it"},
  };
  for (const auto& c : cases) {
    write_journal(c.journal());
    expect_refused(c.says, c.label);
    for (const char* left : {"NET/.MIRLET.7.MSG.IMP", "NET/.MIRLET.8.MSG.IMP", "IN/.MIRLET.X.PKT.REST",
                             "IN/.MIRLET.OTHER.PKT.REST", "IN/ONE.PKT", "IN/NEW.PKT"}) {
      std::filesystem::remove(path(left));
    }
  }
}

// What a crash leaves is carried out without a word of damage: a journal
// cut before or inside its first record, a batch begun with its packet
// still there (with or without messages of it stored), and a packet set
// aside before anything of it was stored.
TEST_F(TossJournalTest, WhatACrashLeavesIsRecoveredSilently) {
  const std::map<std::string, std::string> before = point_files();
  write_packet("NEW.PKT", packets_of(2));
  const std::uint64_t size = size_of("IN/NEW.PKT");
  const std::string begun = record(kBegin, begin_payload(six_, "NEW.PKT", size));
  const std::string commit = record(kCommit, commit_payload("NEW.PKT", size, {}, {}, ""));
  const struct {
    const char* label;
    std::string journal;
    int stored;  // messages of NEW.PKT the crashed run stored
  } cases[] = {
      {"an empty journal", "", 0},
      {"a first record cut short", begun.substr(0, 11), 0},
      {"a first record never written", std::string(begun.size(), '\0'), 0},
      {"a batch just begun", begun, 0},
      {"a batch begun, one message stored", begun, 1},
      {"a batch begun, its commit cut short", begun + commit.substr(0, commit.size() - 3), 2},
      {"a batch begun, its commit's check never written", begun + commit.substr(0, commit.size() - 4) + "\0\0\0\0"s, 2},
  };
  for (const auto& c : cases) {
    for (int i = 0; i < c.stored; ++i) add_message(open_base(), 1, stored_header("of NEW.PKT"), "message\r");
    close_base();
    write_journal(c.journal);
    EXPECT_EQ(toss_journal_problem(run_.config), std::nullopt) << c.label;
    console_.err.clear();
    EXPECT_EQ(exit_code_of([&] { recover_interrupted_toss(run_); }), std::nullopt) << c.label << ": " << console_.err;
    EXPECT_EQ(console_.err, "") << c.label;
    EXPECT_FALSE(testing_support::file_exists(path("BASE/TOSS.JNL"))) << c.label;
    std::map<std::string, std::string> now = point_files();
    EXPECT_EQ(now["IN/NEW.PKT"], read("IN/NEW.PKT")) << c.label;
    now.erase("IN/NEW.PKT");
    EXPECT_EQ(now == before, true) << c.label << ": the base is not as before the batch";
  }
  // The packet is then tossed once.
  EXPECT_EQ(toss_inbound(run_), 1);
  EXPECT_EQ(base_messages().size(), 8u);

  // A packet set aside (not a packet, or refused) before anything was
  // stored: the journal names a packet no longer there, and nothing is
  // undone.
  const std::map<std::string, std::string> eight = point_files();
  write_journal(record(kBegin, begin_payload(snapshot(), "BAD.PKT", 58)));
  EXPECT_EQ(toss_journal_problem(run_.config), std::nullopt);
  EXPECT_EQ(exit_code_of([&] { recover_interrupted_toss(run_); }), std::nullopt) << console_.err;
  EXPECT_EQ(point_files() == eight, true);
}

// Two batches committed and carried out (a stray import, then a packet),
// the journal left behind as by a run that could not remove it, then
// damaged as a disk damages it: cut at every length, or one byte changed
// at every place.  The recovery refuses it, or carries out what it can
// tell; never is a message of the committed batches lost or stored twice.
TEST_F(TossJournalTest, ADamagedJournalOfCommittedBatchesNeverUndoesThem) {
  BaseSnapshot after_stray;
  std::uint64_t packet_size = 0;
  const auto toss_two_batches = [&] {
    write("NET/20.MSG", std::string(kStoredMsgHeaderSize, '\0') + "AREA:LOCAL\rstray\r");
    write_packet("NEW.PKT", packets_of(3));
    packet_size = size_of("IN/NEW.PKT");
    std::optional<MessageBase> base = open_checked_base(run_.config.hudson, 0);
    ASSERT_TRUE(base.has_value());
    NetmailFolder folder{run_.config.netmail, std::nullopt, {}, std::nullopt, {}};
    TossJournal journal(run_.config);
    collect_stray_echomail(run_, *base, folder, journal);
    after_stray = base_snapshot(*base);
    {
      BaseLockHold hold(*base);
      journal.begin(*base, "IN\\NEW.PKT");
      toss_packet(run_, *base, folder, "IN\\NEW.PKT");
    }
    journal.commit(*base, folder, run_.config.inbound, {});
    ASSERT_TRUE(base_close(*base));
    // No finish: the journal stays.
  };
  reset_point();
  toss_two_batches();
  const std::string journal = read("BASE/TOSS.JNL");
  const std::map<std::string, std::string> committed = point_files();
  // The stray import, committed and carried out, is gone from the journal:
  // it holds the packet's beginning and commit alone.
  const std::vector<JournalRecord> records =
      journal_records(std::span(reinterpret_cast<const std::uint8_t*>(journal.data()), journal.size()));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].kind, kBegin);
  EXPECT_EQ(records[1].kind, kCommit);
  EXPECT_EQ(records[0].payload, begin_payload(after_stray, "NEW.PKT", packet_size));
  ASSERT_EQ(base_messages().size(), 4u);
  ASSERT_FALSE(testing_support::file_exists(path("IN/NEW.PKT")));

  std::vector<std::string> damaged;
  for (std::size_t cut = 0; cut < journal.size(); ++cut) damaged.push_back(journal.substr(0, cut));
  for (std::size_t at = 0; at < journal.size(); ++at) {
    damaged.push_back(journal);
    damaged.back()[at] = static_cast<char>(damaged.back()[at] ^ 0x5A);
  }
  int refused = 0;
  for (std::size_t i = 0; i < damaged.size(); ++i) {
    std::filesystem::remove(path("BASE/TOSS.JNL"));
    for (const auto& [name, bytes] : committed) write(name, bytes);
    write_journal(damaged[i]);
    const std::map<std::string, std::string> before = point_files();
    const std::optional<int> code = exit_code_of([&] { recover_interrupted_toss(run_); });
    if (code) {
      EXPECT_EQ(*code, 36) << i;
      EXPECT_EQ(point_files() == before, true) << i;
      ++refused;
      continue;
    }
    std::vector<BaseMessage> messages = base_messages();
    EXPECT_EQ(messages.size(), 4u) << "damage " << i << " lost or doubled messages";
    EXPECT_FALSE(testing_support::file_exists(path("NET/20.MSG"))) << i;
  }
  // A journal cut within its first record is one the toss was writing, and
  // the ones that keep the batch whole are carried out; all the others are
  // refused.
  EXPECT_GT(refused, static_cast<int>(journal.size()));
}

}  // namespace
