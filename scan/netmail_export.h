// Sending the user's netmail through a BSO mailer.
//
// With `mailer bso`, a scan also packs the netmail waiting in the netmail
// folder (stored messages marked Local and not Sent, other than the attach
// messages of ARCmail bundles) into the boss's netmail packet (00fa000a.out,
// .cut with -c, .hut with -h; a packet still waiting there is appended to),
// with the packet password: the boss routes it on, so every netmail goes to
// the boss.  A message that attaches a file also lists that file (its
// subject) in the boss's flow file.  Each message sent is then marked Sent, or
// deleted when it asks to be killed once sent.
//
// Exactly once, as the scan's echomail: the new messages are written into a
// packet of their own under a staging name and through to the disk; the
// journal (NETMAIL.JNL in the base directory) records it, the target and its
// length before, and the messages to mark; then, under the boss's busy flag,
// the packet is put in place or its messages appended, and the messages are
// marked.  Every step can be repeated, so the next run finishes an
// interrupted one.  The journal is written whole or not at all and holds
// only the export in flight (frame/step_journal.h); it names the files of
// the outbound directory and the messages by their base names.
#pragma once

#include <optional>
#include <string>

struct RunConfig;
struct RunState;

// Packs and hands over the waiting netmail, as said above.  Ends the run
// with fatal error 12 when the packet cannot be written, 29 when the mailer
// keeps the busy flag, 30 when the flow file cannot be written and 9 when a
// stored message cannot be marked or deleted.
void export_netmail(RunState& run);

// Finishes a netmail export that an earlier run left in its journal, then
// removes the journal; deletes a staged packet that no journal accounts for.
// A journal with a problem (see netmail_journal_problem) ends the run with
// fatal error 36 before anything is changed.
void recover_interrupted_netmail_export(RunState& run);

// What is wrong with the netmail export journal of `config`, or none when
// there is none or it is what an interrupted export leaves: one whole record
// naming the staged packet and one of the boss's netmail packets in the
// outbound directory, messages by names the netmail folder holds, and, for a
// message still there, only the file it attaches.  Reads and changes
// nothing.
std::optional<std::string> netmail_journal_problem(const RunConfig& config);
