#include "toss/inbound.h"

#include <algorithm>
#include <deque>
#include <set>
#include <utility>
#include <vector>

#include "frame/console.h"
#include "frame/fatal.h"
#include "frame/log.h"
#include "frame/run_state.h"
#include "frame/text.h"
#include "host/dir.h"
#include "host/dir_tree.h"
#include "host/error.h"
#include "host/file.h"
#include "msgbase/base_check.h"
#include "msgbase/message_base.h"
#include "msgbase/netmail.h"
#include "toss/bundles.h"
#include "toss/dupes.h"
#include "toss/stray.h"
#include "toss/toss_journal.h"
#include "toss/toss_packet.h"
#include "toss/unpack_staging.h"

namespace {

constexpr int kMaxRefusedName = 999;  // BADPASSW.001 .. BADPASSW.999
constexpr int kMaxDamagedName = 99;   // NAME.BAD, NAME.B01 .. NAME.B99

// The packets of the inbound directory `inbound` that this run has not set
// aside, oldest first: by modification time, then by name, so that their
// messages are stored in the order the boss made them (bundles are unpacked
// in that order too).  Hidden names and symbolic links are no packets.  The
// entries are those of `listed` (the directory as just listed) when given,
// else of a listing of its own.
std::deque<std::string> packets_oldest_first(const std::string& inbound, const std::set<std::string>& passed_over,
                                             std::optional<std::vector<host::DirEntry>> listed = std::nullopt) {
  std::optional<std::vector<host::DirEntry>> entries = listed ? std::move(listed) : host::list_directory(inbound);
  if (!entries) return {};
  std::erase_if(*entries, [&](const host::DirEntry& e) {
    return e.kind != host::EntryKind::regular || e.name.starts_with(".") || !names_a_packet(e.name) ||
           passed_over.contains(e.name);
  });
  std::sort(entries->begin(), entries->end(), [](const host::DirEntry& a, const host::DirEntry& b) {
    return a.modified_ns != b.modified_ns ? a.modified_ns < b.modified_ns : a.name < b.name;
  });
  std::deque<std::string> names;
  for (const host::DirEntry& e : *entries) names.push_back(e.name);
  return names;
}

}  // namespace

std::optional<std::string> set_damaged_aside(const std::string& inbound, const std::string& name,
                                             std::string_view stem_text) {
  const std::string stem(stem_text);
  for (int n = 0; n <= kMaxDamagedName; ++n) {
    const std::string aside = n == 0 ? stem + ".BAD" : strprintf("%s.B%02d", stem.c_str(), n);
    if (host::rename_file(inbound + name, inbound + aside)) return aside;
    if (host::last_error() != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

int toss_inbound(RunState& run) {
  const RunConfig& config = run.config;
  std::optional<MessageBase> base = open_checked_base(config.hudson, config.wait_seconds);
  if (!base) fatal_error(FatalError::open_base);
  // Every batch is journaled and synced before its packet goes: its
  // messages' records are written a batch at a time.
  base_gather_writes(*base);
  // The keys of the messages stored before, read once; no batch is in
  // flight, the last run's being finished or undone.
  DupeCheck dupes(config);
  TossJournal journal(config, &dupes);
  NetmailFolder folder{config.netmail, std::nullopt, {}, std::nullopt, {}};
  // A full base stops the toss before the message that does not fit; what
  // was not tossed stays for the next toss, after a pack.
  bool full = false;
  if (!config.skip_netmail_import) full = !collect_stray_echomail(run, *base, folder, journal);
  // The unpacking's look at the inbound, when it found no bundle, is the
  // first packet search's too.
  std::optional<std::vector<host::DirEntry>> listed = unpack_inbound_bundles(run);

  console_print("  Scanning inbound directory for packets ...");
  log_event("Looking for packets ...");

  int packets = 0;
  int messages = 0;
  int refused = 0;
  int duplicates = 0;
  // Packets this run must not take again: refused or damaged ones for which
  // no name was free.
  std::set<std::string> passed_over;
  // The packets to toss, listed afresh once those of the last listing are
  // done: a packet refused under a name that was taken meanwhile comes
  // again, and so does one the mailer left during the toss.
  std::deque<std::string> pending;
  while (!full) {
    if (pending.empty()) pending = packets_oldest_first(config.inbound, passed_over, std::exchange(listed, std::nullopt));
    if (pending.empty()) break;
    const std::string name = pending.front();
    pending.pop_front();
    const std::string path = config.inbound + name;
    if (packets == 0) console_print("\n");
    // Too little room for the base and the netmail: the packet stays as it
    // is, for the first run with the room.
    if (!has_room_beyond_margin(config.hudson) || !has_room_beyond_margin(config.netmail)) {
      override_later_error(run, FatalError::disk_full);
      console_error("    %s left in place until the disk has room\n", shown_path(path).c_str());
      log_problem("%s and the packets after it left in place until the disk has room (%llu MiB are kept free)",
                  shown_path(path).c_str(), static_cast<unsigned long long>(kFreeSpaceMargin >> 20));
      break;
    }
    // The packet is tossed under the base's lock, which the toss lets go
    // now and then for the message editor; the snapshot of the batch is
    // taken under it, after the base was read afresh.
    std::optional<BaseLockHold> hold(std::in_place, *base);
    journal.begin(*base, path);
    const TossResult result = toss_packet(run, *base, folder, path, &dupes);
    duplicates += result.duplicates;
    journal.passed_over(result.duplicates);
    hold.reset();
    if (result.damaged) {
      // The packet stays whole under another name; the run goes on, and its
      // exit code says that a packet could not be tossed.
      note_later_error(run, FatalError::not_type2);
      const std::string stem = name.substr(0, name.rfind('.'));
      const std::string shown = shown_path(path);  // as it stands before the rename
      if (std::optional<std::string> aside = set_damaged_aside(config.inbound, name, stem)) {
        const std::string aside_path = shown_path(config.inbound + *aside);
        console_error("    %s is not an FTSC type-2 packet, set aside as %s\n", shown.c_str(), aside_path.c_str());
        log_problem("%s set aside as %s", shown.c_str(), aside_path.c_str());
      } else {
        log_problem("No name is free to set %s aside, left in place", shown_path(path).c_str());
        passed_over.insert(name);
      }
      continue;
    }
    if (result.full) {
      journal.commit_part(*base, folder, config.inbound, result.rest_offset);
      messages += result.messages;
      ++packets;
      full = true;
      continue;
    }
    if (result.cut_message != 0) {
      // A broken transfer: the messages before the cut are stored, and the
      // packet is kept whole for inspection, never to be tossed again.
      console_error("    %s ended inside message %d: %d message(s) before it stored\n", shown_path(path).c_str(),
                    result.cut_message, result.messages);
      log_problem("%s ended inside message %d: %d message(s) before it stored", shown_path(path).c_str(),
                  result.cut_message, result.messages);
      journal.commit_set_aside(*base, folder, config.inbound);
      note_later_error(run, FatalError::not_type2);
      messages += result.messages;
      ++packets;
      continue;
    }
    if (!result.refused) {
      journal.commit(*base, folder, config.inbound, {});
      messages += result.messages;
      ++packets;
      continue;
    }
    ++refused;
    if (refused > kMaxRefusedName) {
      log_problem("No BADPASSW name is free for %s, left in place", shown_path(path).c_str());
      passed_over.insert(name);
      continue;
    }
    // A name that is taken leaves the packet where it is: the next search
    // finds it again and the next number is tried.  Any other failure leaves
    // it there for good in this run.
    const std::string kept = strprintf("BADPASSW.%03d", refused);
    const std::string shown = shown_path(path);  // as it stands before the rename
    if (host::rename_file(path, config.inbound + kept)) {
      log_problem("%s kept as %s; once the password is right, rename it to a name ending in .PKT to toss it",
                  shown.c_str(), shown_path(config.inbound + kept).c_str());
    } else if (host::last_error() != EEXIST) {
      log_problem("Unable to set %s aside: %s", shown_path(path).c_str(), host::last_error_text().c_str());
      passed_over.insert(name);
    }
  }

  if (packets == 0) {
    console_print("\n    No packets to process\n");
    log_event("No packets to process");
  } else {
    console_print("\n  %d packets processed, %d messages tossed\n", packets, messages);
    log_event("%d packets processed, %d messages tossed", packets, messages);
    if (duplicates > 0) {
      const std::string where =
          config.dupes_board ? strprintf("stored in board %d", *config.dupes_board) : std::string("not stored");
      console_print("  %d duplicate message(s) %s\n", duplicates, where.c_str());
      log_event("%d duplicate message(s) %s", duplicates, where.c_str());
    }
  }
  journal.finish();
  if (!base_close(*base)) fatal_error(FatalError::close_base);
  if (full) {
    console_error("\n  The message base is full: what was not tossed stays for the next toss, after 'mirlet pack'\n");
    log_problem("Message base full: what was not tossed stays for the next toss, after a pack");
    // The run still writes its lists and history; this is what its exit
    // code says, being the one failure that needs the user.
    override_later_error(run, FatalError::base_full);
  }
  return packets;
}
