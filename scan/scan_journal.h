// Sending every local message exactly once.
//
// A message is marked as sent only when the packet that holds it is safely in
// a bundle the mailer will send:
//
//   1. the packet is written under a staging name and through to the disk;
//   2. the journal (SCAN.JNL in the base directory) records the packet and
//      the headers it holds, and the packet gets its own name;
//   3. the archiver puts it into the bundle, which is written through to the
//      disk and, when it is new, announced to the mailer;
//   4. the journal records that the bundle holds the packet;
//   5. the packet is deleted and the headers are marked as sent.
//
// The journal holds only the step in flight (frame/step_journal.h): the
// record of step 2 is replaced by that of step 4, and the journal removed
// after step 5.  A run that ends before step 2 leaves the messages unmarked:
// the next scan sends them.  One that ends after it leaves the journal: the next run,
// whatever its command, bundles the packet that is still there (the
// archiver replaces a packet of the same name in a waiting bundle) or, after
// step 4, deletes it, and marks the messages, so none goes out twice.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "frame/journal.h"
#include "scan/packet_writer.h"

struct MessageBase;
struct RunConfig;
struct RunState;

// A packet in the outbound directory and the messages it holds.
struct OutboundPacket {
  std::string name;      // file name in the outbound directory
  ExportList messages;   // the headers to mark as sent once it is bundled
};

// The journal of one scan.
class ScanJournal {
 public:
  // The journal in the base directory of `config`; nothing is written until
  // the first step.
  explicit ScanJournal(const RunConfig& config);

  // Records the packet (step 2); fatal error 7 when it cannot.
  void packet_written(const OutboundPacket& packet);

  // Records that the bundle holds the packet (step 4); fatal error 7 when it
  // cannot.
  void bundled();

  // Ends the scan: the journal (and what a crash left of writing it) is
  // removed.
  void finish();

 private:
  std::string path_;
  OutboundPacket packet_;
};

// The staging path of the packet `name` in the outbound directory.
std::string staged_packet_path(const RunConfig& config, const std::string& name);

// Steps 3 to 5 for the recorded packet: bundles it, announces a new bundle,
// records that, deletes the packet and marks its messages in `base`.  Ends
// the run as the archiver and the attach message do, and with fatal error 28
// when the packet cannot be deleted and 19 when a header cannot be marked.
void send_packet(RunState& run, MessageBase& base, ScanJournal& journal, const OutboundPacket& packet);

// What is wrong with the scan journal of `config`, or none when there is none
// or it is what an interrupted scan leaves: one whole record naming a packet
// of the scan's form (a base name in the outbound directory), messages at
// positions within the base's count, and, before step 4, the packet still
// there under its name or its staging name.  Reads and changes nothing.
std::optional<std::string> scan_journal_problem(const RunConfig& config);

// Finishes a scan that an earlier run left in its journal, as said above,
// then removes the journal; deletes staged packets that no journal accounts
// for.  Prints and logs what it did.  Called before every run's work.  A
// journal with a problem (see scan_journal_problem) ends the run with fatal
// error 36 before anything is changed.
void recover_interrupted_scan(RunState& run);
