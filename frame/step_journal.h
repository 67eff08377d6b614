// A journal that holds one step: the step in flight, and nothing of the
// steps before it.
//
// Each step replaces the whole journal, whole or not at all (the record is
// written into a temporary file beside it, through to the disk, which then
// takes the journal's place), so a crash never leaves a record cut short:
// there is the journal of the old step, of the new one, or none.  A journal
// that is anything else than one whole record (cut, changed, longer) is
// damage, never the torn tail of a crash, and nothing a step already did can
// be undone or done again because of it.  The record is framed as every
// journal record is (frame/journal.h).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "frame/journal.h"

// Makes the journal at `dos_path` hold the one record of `kind` with
// `payload`, replacing what it held.  False, with the last error set, when
// a step failed: the journal is then as it was (or, when only writing the
// directory through failed, already new).
bool step_journal_write(std::string_view dos_path, std::uint8_t kind, std::span<const std::uint8_t> payload);

// What a step journal holds.
struct StepJournal {
  bool read_failed = false;             // the host failed to read it (last error set)
  std::optional<JournalRecord> record;  // the step, when the journal is one whole record
  std::optional<std::string> damage;    // what is wrong, when it is there but not so
};

// Reads the step journal at `dos_path`: nothing set when there is none.
StepJournal step_journal_read(std::string_view dos_path);

// The step of `journal`, decoded by `decode` (which takes its record and
// gives an optional, none when the payload does not read) when its kind is
// one of `kinds`; none when there is no journal, or when it is damaged, of
// another kind or does not decode, `damage` then saying how.
template <typename Decode>
auto step_journal_decode(const StepJournal& journal, std::initializer_list<std::uint8_t> kinds, Decode decode,
                         std::string& damage) -> decltype(decode(*journal.record)) {
  if (journal.damage) {
    damage = *journal.damage;
    return std::nullopt;
  }
  if (!journal.record) return std::nullopt;
  decltype(decode(*journal.record)) step;
  for (std::uint8_t kind : kinds) {
    if (journal.record->kind == kind) step = decode(*journal.record);
  }
  if (!step) damage = "its record cannot be read";
  return step;
}

// Removes the step journal at `dos_path` and a temporary file that a crash
// while writing it left.  True when both are gone.
bool step_journal_remove(std::string_view dos_path);

// The temporary file the journal at `dos_path` is written into.
std::string step_journal_temporary(std::string_view dos_path);
