// The article numbers of the groups, kept across tosses and packs.
//
// A pack renumbers the Hudson base and the netmail folder gives a freed
// number to the next message, so neither number can be an article number.
// Each message is known instead by a key made from what a pack keeps of it
// (names, subject, date and addresses, and how many messages before it in
// the group have the same), and the map gives each key its article number.
// A key not in the map gets the group's next number; the next number only
// grows, so a number is never given twice, and a message that is gone takes
// its number with it.
//
// The map file (NNTPMAP.DAT in the home directory, else the base directory)
// is written whole through host::replace_contents: a crash leaves the old
// map or the new one.  Its layout, little-endian:
//
//   8 bytes  "MIRLETNM"
//   u32      version (1)
//   u32      number of groups
//   each group:  u8 length and the name's bytes, u64 the time it was first
//                listed (seconds since 1970 UTC), u32 the next number, u32
//                the number of entries, then each entry: u32 number, u64 key
//   u32      CRC-32 of all the bytes before it
//
// A map that does not read so, or whose entries are not in rising order
// below the next number, is damaged: it is refused, never repaired by guess.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct MapEntry {
  std::uint32_t number = 0;
  std::uint64_t key = 0;
};

struct MappedGroup {
  std::string name;
  std::int64_t created = 0;
  std::uint32_t next = 1;
  std::vector<MapEntry> entries;  // numbers rising
};

struct ArticleMap {
  std::vector<MappedGroup> groups;
};

inline constexpr std::string_view kArticleMapName = "NNTPMAP.DAT";

std::vector<std::uint8_t> encode_article_map(const ArticleMap& map);

// The map of `bytes`; none when it is damaged, with `problem` saying how.
std::optional<ArticleMap> decode_article_map(std::span<const std::uint8_t> bytes, std::string& problem);

// The group `name` of `map`, added (first listed at `now`) when missing.
MappedGroup& mapped_group(ArticleMap& map, std::string_view name, std::int64_t now);

// The article numbers of the messages whose keys are `keys`, in the same
// order: a key of the map keeps its number, a new one gets the next.  The
// group then maps exactly these keys.  `changed` is set when the group
// changed.  Keys must differ from each other (message_key's occurrence
// count makes them so).
std::vector<std::uint32_t> number_articles(MappedGroup& group, std::span<const std::uint64_t> keys, bool& changed);

// The hash of a message's `fields` (the texts a pack keeps of it): 64-bit
// FNV-1a over each field and a zero byte after it.
std::uint64_t fields_hash(std::span<const std::string_view> fields);

// The key of a message whose fields hash to `fields` and which has
// `occurrence` earlier messages in its group with the same fields.
inline std::uint64_t message_key(std::uint64_t fields, std::uint32_t occurrence) {
  return fields + occurrence * 0x9E3779B97F4A7C15ull;
}

// How loading the map file went.
enum class MapLoad { loaded, missing, damaged, unreadable };

struct LoadedMap {
  MapLoad outcome = MapLoad::missing;
  ArticleMap map;       // empty unless loaded
  std::string problem;  // for damaged and unreadable, in words for the user
};

// Reads the map file `dos_path`.
LoadedMap load_article_map(const std::string& dos_path);

// Writes `map` as the map file `dos_path` (whole or not at all, through
// the temporary file beside it).  False, with the last error set, when that
// failed; the file is then as it was.
bool save_article_map(const std::string& dos_path, const ArticleMap& map);
