/*
 * Turns the overviews of one group into the bytes of a cache file and back, and reads and writes
 * that file. Encoding and decoding spell out the same layout separately, so a change to one needs
 * the same change in the other. A CRC-32 closes the file and is checked before any field is taken
 * from it. A file that fails a check is refused whole, and the caller gets no cache rather than
 * part of one.
 */
#include "nntp/overview_cache.h"

#include <algorithm>
#include <array>

#include "frame/journal.h"
#include "frame/text.h"
#include "host/codec.h"
#include "host/file.h"

namespace {

constexpr std::string_view kMagic = "MIRLETOV";
// Raise this when the layout changes: decoding refuses any other number, so files of the former
// layout are dropped rather than misread.
constexpr std::uint32_t kVersion = 2;
// The highest charset byte decoding accepts, so it has to move if a value is added after utf8.
constexpr std::uint8_t kLastCharset = static_cast<std::uint8_t>(MessageCharset::utf8);

// The fixed part of an entry, before its strings.
constexpr std::size_t kEntryFixed = 4 + 4 + 8 + 2 + 2 + 4 + 4;

std::uint32_t crc_of(std::span<const std::uint8_t> bytes) { return crc32_update(0, bytes); }

// The order here is the order in the file, and decoding lists the same five fields by hand. The
// pointers are into `o`, which must outlive them.
std::array<const std::string*, 5> overview_strings(const Overview& o) {
  return {&o.subject, &o.from, &o.date, &o.message_id, &o.references};
}

// Reads a string of the cache, checking that its bytes are there.
bool get_string(host::ByteReader& in, std::string& out) {
  if (in.remaining() < 2) return false;
  const std::size_t n = in.get_u16();
  if (in.remaining() < n) return false;
  const std::span<const std::uint8_t> bytes = in.get_bytes(n);
  out.assign(bytes.begin(), bytes.end());
  return true;
}

}  // namespace

// Keeps everything up to the last separator, a drive's colon included: C:\NEWS\NNTPMAP.DAT with
// board 7 gives C:\NEWS\NNTP007.OVR.
std::string overview_cache_path(const std::string& map_path, int board) {
  const std::size_t slash = map_path.find_last_of("\\/:");
  const std::string dir = slash == std::string::npos ? "" : map_path.substr(0, slash + 1);
  return dir + strprintf("NNTP%03d.OVR", board);
}

std::vector<std::uint8_t> encode_overview_cache(const OverviewCache& cache) {
  host::ByteAppender out;
  for (char c : kMagic) out.put_u8(static_cast<std::uint8_t>(c));
  out.put_u32(kVersion);
  out.put_u8(static_cast<std::uint8_t>(cache.default_charset));
  out.put_string(std::string_view(cache.group).substr(0, 255));
  out.put_u8(cache.text_stamp ? 1 : 0);
  if (cache.text_stamp) {
    const host::FileStamp& st = *cache.text_stamp;
    out.put_u64(st.device);
    out.put_u64(st.inode);
    out.put_u64(st.length);
    out.put_u64(static_cast<std::uint64_t>(st.modified_ns));
    out.put_u64(static_cast<std::uint64_t>(st.changed_ns));
  }
  // An overview whose fields do not fit the layout is left out: the next
  // OVER makes it again.
  auto fits = [](const CachedOverview& e) {
    const auto fields = overview_strings(e.overview);
    // A string's length is read back as 16 bits, so 65535 bytes is the most one can have.
    return std::all_of(fields.begin(), fields.end(), [](const std::string* f) { return f->size() <= 0xFFFF; });
  };
  // Counted with the same test the loop below skips by, since decoding reads exactly this many
  // entries and refuses leftover bytes.
  out.put_u32(static_cast<std::uint32_t>(std::count_if(cache.entries.begin(), cache.entries.end(), fits)));
  for (const CachedOverview& e : cache.entries) {
    if (!fits(e)) continue;
    out.put_u32(e.number);
    out.put_u32(e.place);
    out.put_u64(e.fields);
    out.put_u16(e.text.start_block);
    out.put_u16(e.text.num_blocks);
    out.put_u32(e.text.length);
    out.put_u32(e.text.crc);
    for (const std::string* f : overview_strings(e.overview)) out.put_string(*f);
    out.put_u64(e.overview.bytes);
    out.put_u32(e.overview.lines);
  }
  out.put_u32(crc_of(out.bytes()));
  return out.bytes();
}

std::optional<OverviewCache> decode_overview_cache(std::span<const std::uint8_t> bytes) {
  // The least a file can be is 24 bytes: magic, version, charset, the length of an empty group
  // name, stamp flag, entry count and CRC. This is what lets the version and charset below be read
  // without checks of their own.
  if (bytes.size() < kMagic.size() + 4 + 1 + 2 + 1 + 4 + 4 ||
      !std::equal(kMagic.begin(), kMagic.end(), bytes.begin(),
                  [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; })) {
    return std::nullopt;
  }
  const std::span<const std::uint8_t> body = bytes.first(bytes.size() - 4);
  if (host::ByteReader(bytes.last(4)).get_u32() != crc_of(body)) return std::nullopt;
  host::ByteReader in(body);
  in.skip(kMagic.size());
  if (in.get_u32() != kVersion) return std::nullopt;
  OverviewCache cache;
  const std::uint8_t charset = in.get_u8();
  if (charset > kLastCharset) return std::nullopt;
  cache.default_charset = static_cast<MessageCharset>(charset);
  if (!get_string(in, cache.group) || in.remaining() < 1) return std::nullopt;
  const std::uint8_t has_stamp = in.get_u8();
  if (has_stamp > 1) return std::nullopt;
  if (has_stamp == 1) {
    // Five fields of 8 bytes each.
    if (in.remaining() < 40) return std::nullopt;
    host::FileStamp st;
    st.device = in.get_u64();
    st.inode = in.get_u64();
    st.length = in.get_u64();
    st.modified_ns = static_cast<std::int64_t>(in.get_u64());
    st.changed_ns = static_cast<std::int64_t>(in.get_u64());
    cache.text_stamp = st;
  }
  if (in.remaining() < 4) return std::nullopt;
  const std::uint32_t count = in.get_u32();
  // Each entry takes at least its fixed part, five string lengths, bytes and lines.
  if (in.remaining() / (kEntryFixed + 5 * 2 + 12) < count) return std::nullopt;
  // The count has just been held to the bytes left, at 50 or more an entry (28 fixed, 10 of string
  // lengths, 12 at the end), so a wrong one cannot ask for a huge allocation: 120 bytes left allow
  // 2 entries.
  cache.entries.resize(count);
  std::uint32_t previous = 0;
  for (CachedOverview& e : cache.entries) {
    // Checked again for each entry, as long strings in earlier ones may have used up the bytes the
    // count was judged by.
    if (in.remaining() < kEntryFixed) return std::nullopt;
    e.number = in.get_u32();
    e.place = in.get_u32();
    e.fields = in.get_u64();
    e.text.start_block = in.get_u16();
    e.text.num_blocks = in.get_u16();
    e.text.length = in.get_u32();
    e.text.crc = in.get_u32();
    // Numbers must rise strictly from 1, so a zero or a repeat refuses the file. Encoding does not
    // sort, so the entries must already be in that order when saved.
    if (e.number <= previous) return std::nullopt;
    previous = e.number;
    for (std::string* f : {&e.overview.subject, &e.overview.from, &e.overview.date, &e.overview.message_id,
                           &e.overview.references}) {
      if (!get_string(in, *f)) return std::nullopt;
    }
    if (in.remaining() < 12) return std::nullopt;
    e.overview.bytes = in.get_u64();
    e.overview.lines = in.get_u32();
  }
  if (in.remaining() != 0) return std::nullopt;
  return cache;
}

std::optional<OverviewCache> load_overview_cache(const std::string& dos_path, const std::string& group,
                                                 MessageCharset default_charset) {
  std::optional<host::File> file = host::open_file(dos_path, host::OpenMode::read);
  if (!file) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> bytes = file->read_rest();
  if (!bytes) return std::nullopt;
  std::optional<OverviewCache> cache = decode_overview_cache(*bytes);
  // A cache made for another group or under another default charset is refused too, even when its
  // bytes are sound.
  if (!cache || cache->group != group || cache->default_charset != default_charset) return std::nullopt;
  return cache;
}

bool save_overview_cache(const std::string& dos_path, const OverviewCache& cache) {
  const std::vector<std::uint8_t> bytes = encode_overview_cache(cache);
  // A cache lost or cut by a crash is refused by its CRC and made again: it
  // waits for no disk.
  return host::replace_contents(dos_path + ".NEW", dos_path, bytes.data(), bytes.size(), host::Replace::lazily);
}
