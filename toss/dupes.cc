#include "toss/dupes.h"

// The state of a hash lives on the stack, not on the heap.  The hash is
// compiled in from libxxhash's header (its inline mode): a run that loads
// no libxxhash.so starts sooner, and the hash inlines into the loops.
#define XXH_STATIC_LINKING_ONLY
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <array>

#include "frame/fatal.h"
#include "frame/log.h"
#include "frame/run_config.h"
#include "frame/text.h"
#include "host/codec.h"
#include "host/file.h"
#include "host/path.h"
#include "msgbase/stored_message.h"

namespace {

constexpr std::size_t kKeyBytes = 8;
constexpr std::size_t kReadChunk = 1 << 13;
constexpr std::size_t kFirstSlots = 1024;
// Slots after the last home, where the keys of the last homes run on.
constexpr std::size_t kOverflowSlots = 512;

// Slots for `keys` keys, the table at most four fifths full.
std::size_t slots_for(std::uint64_t keys) {
  return std::max<std::size_t>(kFirstSlots, static_cast<std::size_t>(keys + keys / 4 + 1));
}
constexpr std::string_view kMsgidKludge = "\x01MSGID:";

// XXH3 over the fields of a key, each ended by a NUL so that no two lists
// of fields run into the same bytes.
class KeyHash {
 public:
  KeyHash() {
    XXH3_INITSTATE(&state_);
    XXH3_64bits_reset(&state_);
  }

  void field(std::string_view bytes) {
    XXH3_64bits_update(&state_, bytes.data(), bytes.size());
    XXH3_64bits_update(&state_, "", 1);
  }
  std::uint64_t digest() const {
    const std::uint64_t key = XXH3_64bits_digest(&state_);
    return key == 0 ? 1 : key;  // 0 marks an empty slot of the table
  }

 private:
  XXH3_state_t state_;
};

}  // namespace

std::string dupes_path(const RunConfig& config) { return config.hudson + "DUPES.DAT"; }

std::uint64_t dupes_file_length(const RunConfig& config) {
  const std::string path = dupes_path(config);
  if (!host::resolve_existing(path)) return 0;
  std::optional<std::uint64_t> length = host::file_length(path);
  if (!length) fatal_error(FatalError::base_access);
  return *length;
}

bool dupes_cut_back(const RunConfig& config, std::uint64_t length) {
  const std::string path = dupes_path(config);
  if (!host::resolve_existing(path)) return true;
  std::optional<host::File> file = host::open_file(path, host::OpenMode::read_write);
  if (!file) return false;
  std::optional<std::uint64_t> now = host::file_length(path);
  if (!now) return false;
  if (*now <= length) return true;
  return file->truncate(length) && file->sync() && file->close();
}

std::optional<std::string_view> find_msgid(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\r', at), text.size());
    std::string_view line = text.substr(at, end - at);
    if (!line.empty() && line.front() == '\n') line.remove_prefix(1);
    if (line.starts_with(kMsgidKludge)) {
      line.remove_prefix(kMsgidKludge.size());
      const std::size_t first = line.find_first_not_of(" \t");
      if (first == std::string_view::npos) return std::nullopt;
      line = line.substr(first, line.find_last_not_of(" \t\n") + 1 - first);
      return line;
    }
    at = end + 1;
  }
  return std::nullopt;
}

std::uint64_t message_key(std::string_view area, const StoredMsgHeader& header, std::string_view text) {
  if (std::optional<std::string_view> msgid = find_msgid(text)) {
    // The usual case, hashed in one step: the same bytes as the fields
    // below, each ended by a NUL, give the same key.
    std::array<char, 512> fields;
    const std::size_t n = 6 + area.size() + 1 + msgid->size() + 1;
    if (n <= fields.size()) {
      char* p = std::copy_n("MSGID", 6, fields.data());
      p = std::copy(area.begin(), area.end(), p);
      *p++ = '\0';
      p = std::copy(msgid->begin(), msgid->end(), p);
      *p++ = '\0';
      const std::uint64_t key = XXH3_64bits(fields.data(), n);
      return key == 0 ? 1 : key;
    }
    KeyHash hash;
    hash.field("MSGID");
    hash.field(area);
    hash.field(*msgid);
    return hash.digest();
  }
  KeyHash hash;
  {
    hash.field("DIGEST");
    hash.field(area);
    hash.field(header.from_name);
    hash.field(header.to_name);
    hash.field(header.subject);
    hash.field(header.date_time);
    hash.field(text);
  }
  return hash.digest();
}

DupeCheck::DupeCheck(const RunConfig& config)
    : path_(dupes_path(config)), dir_(config.hudson), enabled_(config.dupes), count_(config.dupes_count) {}

void DupeCheck::load() {
  if (loaded_) return;
  loaded_ = true;
  if (!enabled_ || !host::resolve_existing(path_)) return;
  std::optional<host::File> file = host::open_file(path_, host::OpenMode::read_write);
  if (!file) fatal_error(FatalError::base_access);
  std::optional<std::uint64_t> length = file->length();
  if (!length) fatal_error(FatalError::base_access);
  const std::uint64_t whole = *length / kKeyBytes;
  const std::uint64_t count = static_cast<std::uint64_t>(count_);
  const std::uint64_t keep = std::min<std::uint64_t>(whole, count);
  const std::uint64_t from = (whole - keep) * kKeyBytes;
  const std::uint64_t end = from + keep * kKeyBytes;
  // The file may run past the count by a quarter before it is trimmed, so
  // that a point whose file is full rewrites it only every so often.  A
  // trimmed file keeps the newest keys; a piece of a key no batch wrote
  // whole goes too.
  const bool trim = whole > count + count / 4 || *length % kKeyBytes != 0;
  read_ = KeyTable(slots_for(keep));
  host::ByteAppender kept;  // the keys a trimmed file keeps, as they stand
  std::vector<std::uint8_t> chunk(kReadChunk);
  for (std::uint64_t at = from; at < end;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), end - at));
    std::optional<std::size_t> got = file->read_at(at, chunk.data(), want);
    if (!got || *got != want) fatal_error(FatalError::base_access);
    const std::span<const std::uint8_t> keys(chunk.data(), want);
    host::ByteReader in(keys);
    for (std::size_t i = 0; i < want; i += kKeyBytes) {
      const std::uint64_t key = in.get_u64();
      if (key != 0) read_.insert(key);
    }
    if (trim) kept.put_bytes(keys);
    at += want;
  }
  length_ = *length;
  if (!trim) {
    file_ = std::move(file);
    return;
  }
  // Rewritten whole or not at all.
  file.reset();
  if (*length % kKeyBytes != 0) {
    log_problem("%s ended inside a key; the piece is dropped", shown_path(path_).c_str());
  }
  const std::vector<std::uint8_t>& bytes = kept.bytes();
  if (!host::replace_contents(dir_ + "DUPES.$$$", path_, bytes.data(), bytes.size())) {
    log_problem("Unable to rewrite %s", shown_path(path_).c_str());
    fatal_error(FatalError::base_access);
  }
  length_ = bytes.size();
}

DupeCheck::KeyTable::KeyTable(std::size_t home_slots)
    : slots(home_slots == 0 ? 0 : home_slots + kOverflowSlots, 0), homes(home_slots) {}

std::size_t DupeCheck::KeyTable::home_of(std::uint64_t key) const {
  // The hash is uniform already: its high half scaled to the table picks
  // the slot, so a greater key never has an earlier home.
  return static_cast<std::size_t>(((key >> 32) * homes) >> 32);
}

bool DupeCheck::KeyTable::contains(std::uint64_t key) const {
  if (homes == 0) return false;
  // The keys stand in increasing order, each at its home or after it: the
  // first one from the home on that is not smaller decides.
  for (std::size_t i = home_of(key); i < slots.size(); ++i) {
    if (slots[i] == 0 || slots[i] > key) return false;
    if (slots[i] == key) return true;
  }
  return false;
}

void DupeCheck::KeyTable::insert(std::uint64_t key) {
  if ((used + 1) * 5 > homes * 4) {
    // Twice the homes; the keys, in order, each go to their new home or
    // right after the one before.
    KeyTable bigger(std::max(kFirstSlots, homes * 2));
    std::size_t next = 0;
    for (std::uint64_t k : slots) {
      if (k == 0) continue;
      next = std::max(next, bigger.home_of(k));
      if (next == bigger.slots.size()) bigger.slots.push_back(0);
      bigger.slots[next++] = k;
      ++bigger.used;
    }
    *this = std::move(bigger);
  }
  std::size_t i = home_of(key);
  while (i < slots.size() && slots[i] != 0 && slots[i] < key) ++i;
  if (i < slots.size() && slots[i] == key) return;
  std::size_t free = i;
  while (free < slots.size() && slots[free] != 0) ++free;
  // Keys that crowd the last homes (which uniform keys hardly ever do) run
  // on past the slots kept for them: the table grows by one.
  if (free == slots.size()) slots.push_back(0);
  // The greater keys of the run move one slot on, still after their homes.
  std::copy_backward(slots.begin() + static_cast<std::ptrdiff_t>(i), slots.begin() + static_cast<std::ptrdiff_t>(free),
                     slots.begin() + static_cast<std::ptrdiff_t>(free + 1));
  slots[i] = key;
  ++used;
}

bool DupeCheck::seen(std::uint64_t key) {
  if (!enabled_) return false;
  load();
  return read_.contains(key) || added_.contains(key);
}

std::uint64_t DupeCheck::length() {
  load();
  return length_;
}

void DupeCheck::add(std::uint64_t key) {
  if (!enabled_ || seen(key)) return;
  added_.insert(key);
  if (pending_bytes_ + kKeyBytes > pending_.size() && !write_pending()) {
    log_problem("Unable to write %s", shown_path(path_).c_str());
    fatal_error(FatalError::base_access);
  }
  host::ByteWriter out(std::span<std::uint8_t>(pending_.data() + pending_bytes_, kKeyBytes));
  out.put_u64(key);
  pending_bytes_ += kKeyBytes;
}

bool DupeCheck::write_pending() {
  if (pending_bytes_ == 0) return true;
  if (!file_) {
    created_ = !host::resolve_existing(path_);
    file_ = host::open_file(path_, host::OpenMode::read_write_create);
    if (!file_) return false;
  }
  if (!batch_written_) batch_start_ = length_;
  if (!file_->write_at(length_, pending_.data(), pending_bytes_)) return false;
  length_ += pending_bytes_;
  pending_bytes_ = 0;
  batch_written_ = true;
  return true;
}

bool DupeCheck::write_batch() {
  if (!enabled_) return true;
  if (!write_pending()) return false;
  if (!batch_written_) return true;
  file_->start_writeback(batch_start_, length_ - batch_start_);
  batch_written_ = false;
  unsynced_ = true;
  return true;
}

bool DupeCheck::sync_batch() {
  if (!unsynced_) return true;
  if (!file_->sync()) return false;
  // A new file's name goes through to the disk with its keys.
  if (created_ && !host::sync_directory(dir_)) return false;
  created_ = false;
  unsynced_ = false;
  return true;
}
