// Storing every message of the toss exactly once.
//
// The toss works in batches: each packet is one, and the stray messages of
// one import are one.  A batch is stored completely or not at all:
//
//   begin   the journal (TOSS.JNL in the base directory) records where the
//           base stands (and the length of the duplicate file, toss/dupes.h),
//           and that record is on the disk before anything of
//           the batch is written;
//   work    echomail is appended to the base; netmail is written under
//           staging names that no program lists; a stray message to import
//           is first renamed to such a name (claimed), so that no other
//           program changes or reuses it meanwhile;
//   commit  the base, the staged files and the keys of the batch's messages
//           (in the duplicate file) are written through to the disk,
//           then the journal records the commit: from here on the batch
//           counts as stored;
//   apply   the staged netmail is put in place, the packet (or the claimed
//           messages) deleted, or, for a packet that ended inside a
//           message, renamed aside as damaged, the directories written
//           through to the disk.
//
// The journal holds the batch in flight and no other: each batch begins by
// cutting the journal to its own first record, once the batch before it is
// carried out.  Its records name files by their names within the one folder
// each lies in (the packet and its remainder in the inbound directory, the
// claimed messages in the netmail folder).
//
// A run that ends anywhere in between leaves the journal; the next run,
// before it does anything else, finishes a committed batch (apply again:
// every step of it can be repeated) or undoes one that was not (cut the base
// and the duplicate file back to where the batch began, delete the staged netmail, give claimed
// messages back their names), after which the packet is tossed again as if
// for the first time.  Before it does either, the journal is held against
// the point: a journal whose records are not the ones a toss writes, or
// that does not fit the base, the packet and the folders as a batch
// interrupted there leaves them, is damaged, and the run stops (fatal error
// 36) with nothing changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frame/journal.h"

class DupeCheck;
struct MessageBase;
struct NetmailFolder;
struct RunConfig;
struct RunState;

// The journal of one toss run.
class TossJournal {
 public:
  // The journal of a toss in the base directory of `config`, whose batches
  // take the keys `dupes` notes (none: they add none) into the duplicate
  // file with them.  The file is made by the first batch.
  explicit TossJournal(const RunConfig& config, DupeCheck* dupes = nullptr);

  // Begins a batch whose source is `source` (the packet's path, in the
  // inbound directory, or empty for the stray messages of an import): the
  // journal is made (its name written through to the disk) for the first
  // batch, or cut to this batch's first record, the batch before it being
  // carried out.  Fatal error 7 when it cannot be made or recorded.
  void begin(const MessageBase& base, const std::string& source);

  // Notes that the batch in flight passed `duplicates` messages of its
  // packet over as duplicates: its commit says so, for the recovery to hold
  // the packet against the base.
  void passed_over(int duplicates) { duplicates_ = static_cast<std::uint32_t>(duplicates); }

  // Commits and applies the batch: writes `base` and the staged netmail of
  // `folder` through to the disk, records the commit, puts the netmail in
  // place and deletes the source packet (or the `claimed` stray messages).
  // Fatal error 7 when the base cannot be written through or the commit not
  // recorded (the next run undoes the batch), 9 when netmail cannot be put in
  // place and 28 when the source cannot be removed (the next run finishes
  // the batch).
  void commit(MessageBase& base, NetmailFolder& folder, const std::string& inbound_dir,
              const std::vector<std::string>& claimed);

  // Commits a packet that ended inside a message, as commit does, except
  // that the packet is set aside whole as NAME.BAD (inbound.h,
  // set_damaged_aside) instead of being deleted: it stays for inspection and
  // is never tossed again.  No free name is fatal error 28, and the next run
  // tries again.
  void commit_set_aside(MessageBase& base, NetmailFolder& folder, const std::string& inbound_dir);

  // Commits the part of a packet tossed before the base was full, as commit
  // does, except that the packet is not deleted: a packet of its header and
  // its messages from the offset `rest_offset` on takes its place, so that
  // the next toss goes on where this one stopped.  The new packet is written
  // through to the disk before the commit is recorded; one that cannot be
  // written is fatal error 12, and the next run undoes the batch.
  void commit_part(MessageBase& base, NetmailFolder& folder, const std::string& inbound_dir, std::uint64_t rest_offset);

  // Ends the toss: the journal, if a batch made one, is removed.  A journal that cannot be removed
  // only makes the next run look at it again; nothing of the batches is
  // lost or repeated.
  void finish();

 private:
  void commit_with_remainder(MessageBase& base, NetmailFolder& folder, const std::string& inbound_dir,
                             const std::vector<std::string>& claimed, const std::string& remainder,
                             bool set_aside);

  const RunConfig& config_;
  DupeCheck* dupes_;
  std::string path_;
  std::string inbound_;
  std::optional<Journal> journal_;
  std::string source_;
  std::uint64_t packet_size_ = 0;
  std::uint32_t duplicates_ = 0;
  bool recorded_ = false;  // a batch has begun in this journal
};

// The path of the toss journal for `config`.
std::string toss_journal_path(const RunConfig& config);

// The claiming name of the stray message `name` in the netmail folder `dir`,
// and the name alone.
std::string claimed_message_path(const std::string& dir, const std::string& name);
std::string claimed_message_name(const std::string& name);

// What is wrong with the toss journal of `config`, in words for the user,
// as recover_interrupted_toss would find it; none when there is no journal,
// it is one the recovery can carry out, or the base it would be held
// against is missing (a base file) or cannot be opened.  Changes nothing: it reads the
// base under its lock, waiting for it as long as the run waits (an editor
// that holds it longer is fatal error 35, a base that cannot be read 7).
std::optional<std::string> toss_journal_problem(const RunConfig& config);

// Finishes or undoes the batch that an interrupted toss left in its journal,
// then removes the journal; cleans up staged netmail and claimed messages
// that no journal accounts for.  Prints and logs what it did.  Called before
// every run's work, toss or scan.  Ends the run (fatal error 7, or as
// TossJournal::commit does) when the work cannot be done; the journal then
// stays for the next run.  A damaged journal (toss_journal_problem) is
// fatal error 36, before anything is changed.
void recover_interrupted_toss(RunState& run);
