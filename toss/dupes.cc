#include "toss/dupes.h"

// The state of a hash lives on the stack, not on the heap.
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include <algorithm>

#include "frame/fatal.h"
#include "frame/log.h"
#include "frame/run_config.h"
#include "host/codec.h"
#include "host/file.h"
#include "host/path.h"
#include "msgbase/stored_message.h"

namespace {

constexpr std::size_t kKeyBytes = 8;
constexpr std::size_t kReadChunk = 1 << 16;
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

std::uint64_t slot_of(std::uint64_t key, std::size_t mask) {
  // The hash is uniform already; its high bits pick the slot.
  return static_cast<std::size_t>(key >> 20) & mask;
}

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
  KeyHash hash;
  if (std::optional<std::string_view> msgid = find_msgid(text)) {
    hash.field("MSGID");
    hash.field(area);
    hash.field(*msgid);
  } else {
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
    : path_(dupes_path(config)), dir_(config.hudson), enabled_(config.dupes) {
  if (!enabled_) return;
  if (!host::resolve_existing(path_)) {
    table_.assign(1024, 0);
    return;
  }
  std::optional<host::File> file = host::open_file(path_, host::OpenMode::read);
  if (!file) fatal_error(FatalError::base_access);
  std::optional<std::uint64_t> length = host::file_length(path_);
  if (!length) fatal_error(FatalError::base_access);
  const std::uint64_t whole = *length / kKeyBytes;
  const std::uint64_t keep = std::min<std::uint64_t>(whole, static_cast<std::uint64_t>(config.dupes_count));
  const std::uint64_t from = (whole - keep) * kKeyBytes;
  std::size_t slots = 1024;
  while (slots < keep + keep / 3) slots *= 2;
  table_.assign(slots, 0);
  std::vector<std::uint8_t> chunk(kReadChunk);
  for (std::uint64_t at = from; at < from + keep * kKeyBytes;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), from + keep * kKeyBytes - at));
    std::optional<std::size_t> got = file->read_at(at, chunk.data(), want);
    if (!got || *got != want) fatal_error(FatalError::base_access);
    host::ByteReader in(std::span<const std::uint8_t>(chunk.data(), want));
    for (std::size_t i = 0; i < want; i += kKeyBytes) {
      const std::uint64_t key = in.get_u64();
      if (key != 0) insert(key);
    }
    at += want;
  }
  length_ = *length;
  if (keep == whole && *length % kKeyBytes == 0) return;
  // The oldest keys go, and so does a piece of a key no batch wrote whole:
  // the file is rewritten with the newest ones, whole or not at all.
  std::vector<std::uint8_t> kept(static_cast<std::size_t>(keep * kKeyBytes));
  if (!kept.empty()) {
    std::optional<std::size_t> got = file->read_at(from, kept.data(), kept.size());
    if (!got || *got != kept.size()) fatal_error(FatalError::base_access);
  }
  file.reset();
  if (*length % kKeyBytes != 0) {
    log_problem("%s ended inside a key; the piece is dropped", path_.c_str());
  }
  if (!host::replace_contents(config.hudson + "DUPES.$$$", path_, kept.data(), kept.size())) {
    log_problem("Unable to rewrite %s", path_.c_str());
    fatal_error(FatalError::base_access);
  }
  length_ = kept.size();
}

bool DupeCheck::contains(std::uint64_t key) const {
  const std::size_t mask = table_.size() - 1;
  for (std::size_t i = slot_of(key, mask);; i = (i + 1) & mask) {
    if (table_[i] == key) return true;
    if (table_[i] == 0) return false;
  }
}

void DupeCheck::insert(std::uint64_t key) {
  if ((used_ + 1) * 4 > table_.size() * 3) {
    std::vector<std::uint64_t> old(table_.size() * 2, 0);
    old.swap(table_);
    used_ = 0;
    for (std::uint64_t k : old) {
      if (k != 0) insert(k);
    }
  }
  const std::size_t mask = table_.size() - 1;
  for (std::size_t i = slot_of(key, mask);; i = (i + 1) & mask) {
    if (table_[i] == key) return;
    if (table_[i] == 0) {
      table_[i] = key;
      ++used_;
      return;
    }
  }
}

bool DupeCheck::seen(std::uint64_t key) const { return enabled_ && contains(key); }

void DupeCheck::add(std::uint64_t key) {
  if (!enabled_) return;
  insert(key);
  batch_.push_back(key);
}

bool DupeCheck::write_batch() {
  if (!enabled_ || batch_.empty()) return true;
  host::ByteAppender out;
  for (std::uint64_t key : batch_) out.put_u64(key);
  const std::vector<std::uint8_t> bytes = out.bytes();
  const bool created = !host::resolve_existing(path_);
  std::optional<host::File> file = host::open_file(path_, host::OpenMode::read_write_create);
  if (!file) return false;
  if (!file->write_at(length_, bytes.data(), bytes.size()) || !file->sync() || !file->close()) return false;
  // A new file's name goes through to the disk with its keys.
  if (created && !host::sync_directory(dir_)) return false;
  length_ += bytes.size();
  batch_.clear();
  return true;
}
