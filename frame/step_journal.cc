#include "frame/step_journal.h"

#include "frame/text.h"
#include "host/codec.h"
#include "host/file.h"
#include "host/path.h"

std::string step_journal_temporary(std::string_view dos_path) {
  const std::size_t dot = dos_path.find_last_of('.');
  const std::size_t slash = dos_path.find_last_of("\\/");
  const bool has_extension = dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash);
  return std::string(has_extension ? dos_path.substr(0, dot) : dos_path) + ".NEW";
}

bool step_journal_write(std::string_view dos_path, std::uint8_t kind, std::span<const std::uint8_t> payload) {
  host::ByteAppender out;
  out.put_u32(static_cast<std::uint32_t>(payload.size()));
  out.put_u8(kind);
  out.put_bytes(payload);
  out.put_u32(crc32_update(0, out.bytes()));
  const std::vector<std::uint8_t>& bytes = out.bytes();
  return host::replace_contents(step_journal_temporary(dos_path), dos_path, bytes.data(), bytes.size());
}

StepJournal step_journal_read(std::string_view dos_path) {
  StepJournal journal;
  if (!journal_exists(dos_path)) return journal;
  std::optional<host::File> file = host::open_file(dos_path, host::OpenMode::read);
  std::optional<std::vector<std::uint8_t>> bytes = file ? file->read_rest() : std::nullopt;
  if (!bytes) {
    journal.read_failed = true;
    return journal;
  }
  std::vector<JournalRecord> records = journal_records(*bytes);
  if (records.empty()) {
    journal.damage = bytes->empty() ? std::string("it is empty")
                                    : strprintf("its %zu bytes hold no whole record", bytes->size());
    return journal;
  }
  // The frame of a record: length, kind, payload, CRC.
  const std::size_t whole = 4 + 1 + records.front().payload.size() + 4;
  if (records.size() != 1 || whole != bytes->size()) {
    journal.damage = strprintf("it holds %zu bytes beyond its record", bytes->size() - whole);
    return journal;
  }
  journal.record = std::move(records.front());
  return journal;
}

bool step_journal_remove(std::string_view dos_path) {
  const std::string temporary = step_journal_temporary(dos_path);
  if (host::resolve_existing(temporary) && !host::delete_file(temporary)) return false;
  return journal_remove(dos_path);
}
