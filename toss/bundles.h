// Unpacking the ARCmail bundles of the inbound directory, each packet
// exactly once.
//
// The mailer leaves bundles as they came: archives of packets, named like
// "0000FFF6.MO0" (bundle_format.h).  Before the packets are tossed, every
// bundle is unpacked into the inbound directory, the oldest first
// (modification time, then name), and the packet loop tosses what came out
// like any other packet.  A bundle is taken whole or not at all:
//
//   stage    each packet is written (or, from an unpacker program, moved)
//            under a staging name (unpack_staging.h);
//   commit   the file system is written through to the disk once for all
//            the staged packets, and the journal (UNPACK.JNL in the base
//            directory, written whole or not at all: frame/step_journal.h)
//            records the bundle (its name and size) and each staging name
//            with the name the packet gets;
//   apply    the staged packets get their names, the bundle is deleted,
//            the directory is written through to the disk and the journal
//            removed.
//
// A packet keeps the base name it had in the bundle unless a file of that
// name is in the inbound directory (in any case), or the name is not one a
// DOS program could use; then it gets a fresh name of eight hexadecimal
// digits and ".PKT".  A run that ends anywhere in between leaves things for
// the next one: a journal with its record is applied again (every step of it
// can be repeated); without one, staged packets are deleted and the bundle,
// still in place, is unpacked again.  The journal is never kept in the
// inbound directory, which the mailer fills with what the other side sends:
// a file named UNPACK.JNL there is just a file.  A journal that is not what
// an interrupted unpacking leaves (see unpack_journal_problem) ends the run
// with fatal error 36 before anything is changed.
//
// A bundle that cannot be unpacked (damaged, of an unknown format, without a
// working unpacker, more than kUnpackedBytesMax) is renamed to NAME.BAD (or
// NAME.B01 and on) and the run goes on; it ends with exit code 3.  A bundle
// of length 0 (what a mailer leaves of a file it sent) is deleted.  A bundle
// for which the disk has no room (its packets would leave less than
// kFreeSpaceMargin free, or none is free beyond it) stays where it is under
// its name, with the bundles after it; the packets go on, and the run ends
// with fatal error 18.  The first run with the room unpacks it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/dir_tree.h"

struct RunConfig;
struct RunState;

// Unpacks every bundle of the inbound directory.  Prints and logs a section
// only when there is a bundle.  Fatal error 3 when the host fails to read a
// bundle or to write, move or rename a packet or the journal (18 when a
// packet cannot be written for a full disk), 28 when a file cannot be
// removed; the journal then stays for the next run.  Returns the entries of
// the inbound directory as it listed them when it found no bundle (the
// directory is as it saw it: the packet search may take that listing), none
// otherwise.
std::optional<std::vector<host::DirEntry>> unpack_inbound_bundles(RunState& run);

// Finishes the bundle that an interrupted run left in its journal, deletes
// staged packets and the unpacker's scratch directory that no journal
// accounts for, and removes the journal.  Called before every run's work.
// Fatal errors as unpack_inbound_bundles.
void recover_interrupted_unpack(RunState& run);

// The path of the unpacking journal for `config`.
std::string unpack_journal_path(const RunConfig& config);

// What is wrong with the unpacking journal of `config`, or none when there
// is none or it is what an interrupted unpacking leaves: one whole record
// naming a bundle, staging names and packet names of the forms this program
// writes (base names in the inbound directory), each packet still under one
// of its names, and staged packets only while their bundle is there.  Reads
// and changes nothing else; fatal error 3 when the journal cannot be read.
std::optional<std::string> unpack_journal_problem(const RunConfig& config);
