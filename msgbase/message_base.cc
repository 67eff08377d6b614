#include "msgbase/message_base.h"

#include <vector>

#include "msgbase/base_state.h"

namespace {

MessageBase g_base;

bool read_exact(host::File& file, std::uint64_t offset, std::span<std::uint8_t> out) {
  std::optional<std::size_t> got = file.read_at(offset, out.data(), out.size());
  return got && *got == out.size();
}

}  // namespace

MessageBase& message_base() { return g_base; }

void index_append(MessageBase& base, const IndexRecord& record) {
  base.first_position.try_emplace(record.msg_num, static_cast<int>(base.index.size()));
  base.index.push_back(record);
}

bool base_open(const std::string& hudson_dir) {
  g_base = MessageBase{};
  struct Slot {
    const char* name;
    std::optional<host::File>* file;
  };
  const Slot slots[] = {{"MSGIDX.BBS", &g_base.idx},
                        {"MSGINFO.BBS", &g_base.info},
                        {"MSGHDR.BBS", &g_base.hdr},
                        {"MSGTXT.BBS", &g_base.txt},
                        {"MSGTOIDX.BBS", &g_base.toidx}};
  for (const Slot& slot : slots) {
    *slot.file = host::open_file(hudson_dir + slot.name, host::OpenMode::read_write_create);
    if (!*slot.file) {
      g_base = MessageBase{};
      return false;
    }
  }

  std::array<std::uint8_t, kInfoRecordSize> info_bytes{};
  g_base.info->read_at(0, info_bytes.data(), info_bytes.size());  // short: the rest stays zero
  g_base.info_record = decode_info(info_bytes);

  std::optional<std::uint64_t> header_bytes = g_base.hdr->length();
  if (!header_bytes) {
    g_base = MessageBase{};
    return false;
  }
  const std::size_t count = static_cast<std::size_t>(*header_bytes / kHeaderRecordSize);

  std::vector<std::uint8_t> index_bytes(count * kIndexRecordSize, 0);
  if (count > 0) g_base.idx->read_at(0, index_bytes.data(), index_bytes.size());  // short: zero records
  g_base.index.reserve(count + 1);
  for (std::size_t p = 0; p < count; ++p) {
    index_append(g_base, decode_index(std::span<const std::uint8_t, kIndexRecordSize>(
                             index_bytes.data() + p * kIndexRecordSize, kIndexRecordSize)));
  }
  return true;
}

bool base_close() {
  bool ok = true;
  for (std::optional<host::File>* file : {&g_base.idx, &g_base.info, &g_base.hdr, &g_base.txt, &g_base.toidx}) {
    if (*file && !(*file)->close()) ok = false;
  }
  g_base = MessageBase{};
  return ok;
}

bool base_is_open() { return g_base.hdr.has_value(); }

const InfoRecord& base_info() { return g_base.info_record; }

int base_count() { return static_cast<int>(g_base.index.size()); }

int base_find(std::int16_t msg_num) {
  if (msg_num > g_base.info_record.high_msg || msg_num < g_base.info_record.low_msg) return -1;
  auto it = g_base.first_position.find(msg_num);
  return it == g_base.first_position.end() ? -1 : it->second;
}

bool base_read_header_at(int position, HeaderRecord& header) {
  if (!g_base.hdr || position < 0) return false;
  std::array<std::uint8_t, kHeaderRecordSize> bytes{};
  if (!read_exact(*g_base.hdr, static_cast<std::uint64_t>(position) * kHeaderRecordSize, bytes)) return false;
  header = decode_header(bytes);
  return true;
}

bool base_read_header(std::int16_t msg_num, HeaderRecord& header) {
  const int position = base_find(msg_num);
  return position >= 0 && base_read_header_at(position, header);
}

bool base_write_header(const HeaderRecord& header) {
  const int position = base_find(header.msg_num);
  if (!g_base.hdr || position < 0) return false;
  const std::array<std::uint8_t, kHeaderRecordSize> bytes = encode_header(header);
  return g_base.hdr->write_at(static_cast<std::uint64_t>(position) * kHeaderRecordSize, bytes.data(), bytes.size());
}

std::optional<std::string> base_read_text(const HeaderRecord& header) {
  if (header.num_blocks == 0) return std::string();
  if (!g_base.txt || header.num_blocks < 0) return std::nullopt;
  const std::size_t blocks = static_cast<std::size_t>(header.num_blocks);
  std::vector<std::uint8_t> bytes(blocks * kTextBlockSize);
  if (!read_exact(*g_base.txt, std::uint64_t{header.start_block} * kTextBlockSize, bytes)) return std::nullopt;
  std::string text;
  text.reserve(blocks * kTextBlockChars);
  for (std::size_t b = 0; b < blocks; ++b) {
    text.append(text_block_chars(
        std::span<const std::uint8_t, kTextBlockSize>(bytes.data() + b * kTextBlockSize, kTextBlockSize)));
  }
  return text;
}

std::string pad_to_width(std::string_view text, std::size_t width) {
  std::string out(text.substr(0, width));
  out.resize(width, ' ');
  return out;
}
