#include "frame/text.h"
#include "frame/journal.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>

#include "frame/console.h"
#include "frame/fatal.h"
#include "frame/log.h"
#include "host/codec.h"
#include "host/error.h"
#include "host/path.h"

namespace {

constexpr std::size_t kFrameBytes = 4 + 1 + 4;  // length, kind, CRC
// No record of the system comes near this; a larger length is damage.
constexpr std::uint32_t kMaxPayload = 16 * 1024 * 1024;

std::uint32_t crc_of(std::span<const std::uint8_t> bytes) { return crc32_update(0, bytes); }

}  // namespace

void journal_damaged(std::string_view dos_path, std::string_view what) {
  const std::string path(dos_path);
  const std::string why(what);
  console_error("\n  The journal %s is damaged: %s; nothing was changed\n", shown_path(path).c_str(), why.c_str());
  log_problem("The journal %s is damaged: %s; nothing was changed", shown_path(path).c_str(), why.c_str());
  fatal_error(FatalError::damaged_journal);
}

std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  // zlib takes at most an unsigned int of bytes at a time.
  constexpr std::size_t kMaxStep = 1u << 30;
  uLong value = crc;
  for (std::size_t at = 0; at < bytes.size(); at += kMaxStep) {
    const std::size_t n = std::min(kMaxStep, bytes.size() - at);
    value = crc32(value, bytes.data() + at, static_cast<uInt>(n));
  }
  return static_cast<std::uint32_t>(value);
}

bool Journal::append(std::uint8_t kind, std::span<const std::uint8_t> payload) {
  host::ByteAppender out;
  out.put_u32(static_cast<std::uint32_t>(payload.size()));
  out.put_u8(kind);
  out.put_bytes(payload);
  out.put_u32(crc_of(out.bytes()));
  const std::vector<std::uint8_t>& record = out.bytes();
  if (!file_.write_at(end_, record.data(), record.size()) || !file_.sync()) return false;
  end_ += record.size();
  return true;
}

std::optional<Journal> journal_start(std::string_view dos_path) {
  std::optional<host::File> file = host::open_file(dos_path, host::OpenMode::create);
  if (!file) return std::nullopt;
  // The journal's name must last as long as its records do: a crash after a
  // synced record must not find the directory without the file.
  const std::string_view::size_type cut = dos_path.find_last_of("\\/");
  const std::string dir(cut == std::string_view::npos ? std::string_view(".") : dos_path.substr(0, cut + 1));
  if (!host::sync_directory(dir)) return std::nullopt;
  return Journal(std::move(*file));
}

namespace {

// The length of the whole records at the start of `bytes`, and the records.
std::vector<JournalRecord> whole_records(std::span<const std::uint8_t> bytes, std::size_t* end) {
  std::vector<JournalRecord> records;
  std::size_t pos = 0;
  while (bytes.size() - pos >= kFrameBytes) {
    host::ByteReader head(bytes.subspan(pos, 5));
    const std::uint32_t length = head.get_u32();
    if (length > kMaxPayload || bytes.size() - pos - kFrameBytes < length) break;
    const std::span<const std::uint8_t> covered = bytes.subspan(pos, 5 + length);
    host::ByteReader tail(bytes.subspan(pos + 5 + length, 4));
    if (tail.get_u32() != crc_of(covered)) break;
    JournalRecord record;
    record.kind = head.get_u8();
    record.payload.assign(covered.begin() + 5, covered.end());
    records.push_back(std::move(record));
    pos += kFrameBytes + length;
  }
  if (end != nullptr) *end = pos;
  return records;
}

}  // namespace

std::vector<JournalRecord> journal_records(std::span<const std::uint8_t> bytes) {
  return whole_records(bytes, nullptr);
}

std::optional<Journal> journal_continue(std::string_view dos_path) {
  std::optional<host::File> file = host::open_file(dos_path, host::OpenMode::read_write);
  if (!file) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> bytes = file->read_rest();
  if (!bytes) return std::nullopt;
  std::size_t end = 0;
  whole_records(*bytes, &end);
  if (end != bytes->size() && !file->truncate(end)) return std::nullopt;
  Journal journal(std::move(*file));
  journal.end_ = end;
  return journal;
}

std::optional<std::vector<JournalRecord>> journal_read(std::string_view dos_path) {
  std::optional<host::File> file = host::open_file(dos_path, host::OpenMode::read);
  if (!file) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> bytes = file->read_rest();
  if (!bytes) return std::nullopt;
  return journal_records(*bytes);
}

bool journal_exists(std::string_view dos_path) { return host::resolve_existing(dos_path).has_value(); }

bool journal_remove(std::string_view dos_path) {
  if (!journal_exists(dos_path)) return true;
  return host::delete_file(dos_path);
}
