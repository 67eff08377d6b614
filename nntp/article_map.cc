/*
 * Turns the map of article numbers into bytes and back, keeps it on disk, and gives numbers to
 * message keys. A saved map comes in through load_article_map, which has decode_article_map check
 * it; mapped_group then finds or adds a group, number_articles brings that group in line with the
 * current keys, and save_article_map encodes the result. The encoder and decoder must agree field
 * by field. No state is held here between calls: what lasts is in the ArticleMap passed in and in
 * the file.
 */
#include "nntp/article_map.h"

#include <algorithm>
#include <cerrno>
#include <unordered_map>

#include "frame/journal.h"
#include "frame/text.h"
#include "host/codec.h"
#include "host/error.h"
#include "host/file.h"

namespace {

constexpr std::string_view kMagic = "MIRLETNM";
constexpr std::uint32_t kVersion = 1;
// The u32 number and u64 key of one entry, 4 + 8 bytes; it must change together with what the
// encoder writes for an entry.
constexpr std::size_t kEntrySize = 12;

std::uint32_t crc_of(std::span<const std::uint8_t> bytes) { return crc32_update(0, bytes); }

}  // namespace

std::vector<std::uint8_t> encode_article_map(const ArticleMap& map) {
  host::ByteAppender out;
  out.put_bytes(std::span(reinterpret_cast<const std::uint8_t*>(kMagic.data()), kMagic.size()));
  out.put_u32(kVersion);
  out.put_u32(static_cast<std::uint32_t>(map.groups.size()));
  for (const MappedGroup& g : map.groups) {
    // The length goes into one byte, so a name is cut at 255 bytes and the length written is that
    // of the cut name.
    const std::string_view name = std::string_view(g.name).substr(0, 255);
    out.put_u8(static_cast<std::uint8_t>(name.size()));
    out.put_bytes(std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
    out.put_u64(static_cast<std::uint64_t>(g.created));
    out.put_u32(g.next);
    out.put_u32(static_cast<std::uint32_t>(g.entries.size()));
    for (const MapEntry& e : g.entries) {
      out.put_u32(e.number);
      out.put_u64(e.key);
    }
  }
  std::vector<std::uint8_t> bytes = out.bytes();
  // The check sum is built apart and added last, since it covers all the bytes before it but not
  // itself.
  host::ByteAppender crc;
  crc.put_u32(crc_of(bytes));
  bytes.insert(bytes.end(), crc.bytes().begin(), crc.bytes().end());
  return bytes;
}

std::optional<ArticleMap> decode_article_map(std::span<const std::uint8_t> bytes, std::string& problem) {
  // The smallest map, one without groups, has 20 bytes: magic 8, version 4, group count 4 and
  // check sum 4. Testing this first keeps the fixed reads below within the input.
  if (bytes.size() < kMagic.size() + 12 ||
      !std::equal(kMagic.begin(), kMagic.end(), bytes.begin(), [](char a, std::uint8_t b) {
        return static_cast<std::uint8_t>(a) == b;
      })) {
    problem = "not an article map (its first bytes are not MIRLETNM)";
    return std::nullopt;
  }
  const std::span<const std::uint8_t> body = bytes.first(bytes.size() - 4);
  host::ByteReader tail(bytes.last(4));
  if (tail.get_u32() != crc_of(body)) {
    problem = "its check sum does not match its contents";
    return std::nullopt;
  }
  host::ByteReader in(body);
  in.skip(kMagic.size());
  if (const std::uint32_t version = in.get_u32(); version != kVersion) {
    problem = strprintf("version %u, not %u", version, kVersion);
    return std::nullopt;
  }
  const std::uint32_t count = in.get_u32();
  ArticleMap map;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (in.remaining() < 1) break;
    const std::size_t length = in.get_u8();
    // After the name come 16 fixed bytes: created 8, next 4 and the entry count 4.
    if (in.remaining() < length + 16) break;
    MappedGroup g;
    const std::span<const std::uint8_t> name = in.get_bytes(length);
    g.name.assign(name.begin(), name.end());
    g.created = static_cast<std::int64_t>(in.get_u64());
    g.next = in.get_u32();
    const std::uint32_t entries = in.get_u32();
    // Dividing avoids the overflow that entries * kEntrySize could have, and the test comes before
    // the resize so that a false count can't ask for a huge allocation. With 30 bytes left, at
    // most 2 entries pass.
    if (in.remaining() / kEntrySize < entries) break;
    g.entries.resize(entries);
    // Starting from 0 refuses an article number 0 as well as repeated or falling ones.
    std::uint32_t previous = 0;
    for (MapEntry& e : g.entries) {
      e.number = in.get_u32();
      e.key = in.get_u64();
      if (e.number <= previous || e.number >= g.next) {
        problem = strprintf("group %s: article %u out of order", shown_name(g.name).c_str(), e.number);
        return std::nullopt;
      }
      previous = e.number;
    }
    map.groups.push_back(std::move(g));
  }
  // A break in the loop above ends here, since a group is added only once it is complete; bytes
  // left over after the last group are refused too.
  if (map.groups.size() != count || in.remaining() != 0) {
    problem = "its length does not match the groups it lists";
    return std::nullopt;
  }
  return map;
}

// The reference points into map.groups, so adding another group may leave it dangling. A new group
// starts with next at 1.
MappedGroup& mapped_group(ArticleMap& map, std::string_view name, std::int64_t now) {
  for (MappedGroup& g : map.groups) {
    if (g.name == name) return g;
  }
  MappedGroup& g = map.groups.emplace_back();
  g.name = std::string(name);
  g.created = now;
  return g;
}

// With entries 1:A, 2:B, 3:C and next 4, the keys C, D, A give 3, 4, 1; the group then holds 1:A,
// 3:C, 4:D and next is 5. `changed` is only ever set to true here, so the caller must give it a
// starting value and can pass one flag through several groups.
std::vector<std::uint32_t> number_articles(MappedGroup& group, std::span<const std::uint64_t> keys, bool& changed) {
  std::unordered_map<std::uint64_t, std::uint32_t> known;
  known.reserve(group.entries.size());
  for (const MapEntry& e : group.entries) known.emplace(e.key, e.number);
  std::vector<std::uint32_t> numbers;
  numbers.reserve(keys.size());
  std::vector<MapEntry> entries;
  entries.reserve(keys.size());
  std::size_t kept = 0;
  for (std::uint64_t key : keys) {
    std::uint32_t number = 0;
    if (auto it = known.find(key); it != known.end()) {
      // Taken out, so that a key met twice (which keys are not meant to
      // be) gets a number of its own the second time.
      number = it->second;
      known.erase(it);
      ++kept;
    } else {
      number = group.next++;
      changed = true;
    }
    numbers.push_back(number);
    entries.push_back(MapEntry{number, key});
  }
  // Fewer keys kept than there were entries means that some messages are gone, a change the loop
  // can't notice when no new key turns up.
  if (kept != group.entries.size()) changed = true;
  // The keys come in message order, which may differ from number order, and decode_article_map
  // refuses entries that don't rise.
  std::sort(entries.begin(), entries.end(), [](const MapEntry& a, const MapEntry& b) { return a.number < b.number; });
  group.entries = std::move(entries);
  return numbers;
}

// These hashes go into the keys saved in the map, so a change to the constants, the mixing or the
// order of the fields would make known messages look new and renumber them.
std::uint64_t fields_hash(std::span<const std::string_view> fields) {
  std::uint64_t h = 0xCBF29CE484222325ull;
  auto mix = [&h](std::uint8_t b) {
    h ^= b;
    h *= 0x100000001B3ull;
  };
  for (std::string_view f : fields) {
    for (char c : f) mix(static_cast<std::uint8_t>(c));
    // The zero byte marks where a field ends, so "ab", "c" and "a", "bc" feed different bytes into
    // the hash.
    mix(0);
  }
  return h;
}

LoadedMap load_article_map(const std::string& dos_path) {
  LoadedMap loaded;
  std::optional<host::File> file = host::open_file(dos_path, host::OpenMode::read);
  if (!file) {
    // A file that doesn't exist is no failure: the outcome keeps its default, missing, with an
    // empty map and no problem text.
    if (host::last_error() == ENOENT) return loaded;
    loaded.outcome = MapLoad::unreadable;
    loaded.problem = host::last_error_text();
    return loaded;
  }
  std::optional<std::vector<std::uint8_t>> bytes = file->read_rest();
  if (!bytes) {
    loaded.outcome = MapLoad::unreadable;
    loaded.problem = host::last_error_text();
    return loaded;
  }
  std::optional<ArticleMap> map = decode_article_map(*bytes, loaded.problem);
  if (!map) {
    loaded.outcome = MapLoad::damaged;
    return loaded;
  }
  loaded.outcome = MapLoad::loaded;
  loaded.map = std::move(*map);
  return loaded;
}

bool save_article_map(const std::string& dos_path, const ArticleMap& map) {
  const std::vector<std::uint8_t> bytes = encode_article_map(map);
  return host::replace_contents(dos_path + ".NEW", dos_path, bytes.data(), bytes.size());
}
