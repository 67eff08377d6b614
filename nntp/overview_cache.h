// The overview cache: what OVER showed of each article of a group of the
// Hudson base, kept on disk so that the next OVER need not read and convert
// every message again.
//
// An entry holds the overview of one article with what it was made from:
// the article number, the header's position and fields (as the listing has
// them), the text's first block and number of blocks, and the length and
// CRC-32 of those blocks as they are in MSGTXT.BBS.  The file also keeps the stamp of MSGTXT.BBS (host/file.h) at
// the time every entry was checked.  An entry is used only for the same
// article at the same place with the same header fields and blocks; and,
// unless MSGTXT.BBS still has the stamp of the file, only when the text read
// read now have the same length and CRC.  Anything else is made afresh from the
// message.  A cache that does not read back exactly as written (its CRC, its
// lengths, its group, its charset for messages without CHRS, its version)
// is not used at all, and the next OVER writes a new one.
//
// One file a board, NNTPnnn.OVR beside the article map, written whole
// through host::replace_contents, lazily: a cache a crash cut or lost is
// refused by its CRC and made again, so its writing waits for no disk.
// Its layout, little-endian:
//
//   8 bytes  "MIRLETOV"
//   u32      version (2; a change of how an overview is made or checked needs
//            a new one)
//   u8       the charset of messages without CHRS (MessageCharset)
//   string   the group's name (u16 length and the bytes)
//   u8       1 when a stamp follows, else 0; the stamp: u64 device, u64
//            inode, u64 length, i64 modified and i64 changed (nanoseconds)
//   u32      number of entries, then each entry, numbers rising:
//            u32 number, u32 place, u64 fields, u16 first block, u16 blocks,
//            u32 blocks' length, u32 blocks' CRC-32, the strings subject, from,
//            date, message-id, references, then u64 bytes and u32 lines
//   u32      CRC-32 of all the bytes before it
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/file.h"
#include "nntp/article.h"

// What a Hudson message's text is known by.
struct TextCheck {
  std::uint16_t start_block = 0;
  std::uint16_t num_blocks = 0;
  std::uint32_t length = 0;
  std::uint32_t crc = 0;
  bool operator==(const TextCheck&) const = default;
};

struct CachedOverview {
  std::uint32_t number = 0;
  std::uint32_t place = 0;
  std::uint64_t fields = 0;
  TextCheck text;
  Overview overview;  // without xref and posted
};

struct OverviewCache {
  MessageCharset default_charset = MessageCharset::cp437;
  std::string group;
  std::optional<host::FileStamp> text_stamp;  // of MSGTXT.BBS when every entry held
  std::vector<CachedOverview> entries;        // numbers rising
};

// The cache file of board `board` in the directory of the DOS path
// `map_path` (the article map's).
std::string overview_cache_path(const std::string& map_path, int board);

std::vector<std::uint8_t> encode_overview_cache(const OverviewCache& cache);

// The cache of `bytes`; none when it does not read back exactly.
std::optional<OverviewCache> decode_overview_cache(std::span<const std::uint8_t> bytes);

// The cache file `dos_path`, when it is there and reads back exactly, and is
// the cache of `group` for messages without CHRS in `default_charset`.
std::optional<OverviewCache> load_overview_cache(const std::string& dos_path, const std::string& group,
                                                 MessageCharset default_charset);

// Writes `cache` as the file `dos_path`, whole or not at all; false when
// that failed (the file is then as it was).
bool save_overview_cache(const std::string& dos_path, const OverviewCache& cache);
