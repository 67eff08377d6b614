#include "msgbase/base_snapshot.h"

#include <algorithm>
#include <cerrno>

#include "frame/text.h"
#include "host/codec.h"
#include "host/error.h"
#include "host/file.h"
#include "msgbase/base_check.h"
#include "msgbase/message_base.h"

namespace {

constexpr std::size_t kSnapshotBytes = 8 + 8 + 2;

}  // namespace

BaseSnapshot base_snapshot(const MessageBase& base) {
  return BaseSnapshot{static_cast<std::uint64_t>(base.index.size()), base.txt_length, base.info_record.high_msg};
}

std::optional<RollBackPlan> plan_roll_back(MessageBase& base, const BaseSnapshot& snapshot) {
  RollBackPlan plan;
  plan.snapshot = snapshot;
  const std::uint64_t count = base.index.size();
  if (count <= snapshot.headers) return plan;
  plan.dropped = count - snapshot.headers;
  // Old position -> new position of each kept message, in old order.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> moves;
  for (std::uint64_t p = snapshot.headers; p < count; ++p) {
    std::array<std::uint8_t, kHeaderRecordSize> bytes{};
    std::optional<std::size_t> got = base.hdr.read_at(p * kHeaderRecordSize, bytes.data(), bytes.size());
    if (!got) return std::nullopt;
    if (*got != bytes.size()) break;
    const HeaderRecord header = decode_header(bytes);
    if ((header.msg_attr & kAttrLocal) == 0) continue;
    moves.emplace_back(p, snapshot.headers + plan.kept.size());
    plan.kept.push_back(bytes);
  }
  plan.dropped -= plan.kept.size();
  if (plan.kept.empty()) return plan;

  std::optional<host::File> list = host::open_file(echomail_list_path(base.dir), host::OpenMode::read);
  // No list, nothing to remap; a list that cannot be opened would keep the
  // moved messages' old positions.
  if (!list) return host::last_error() == ENOENT ? std::optional<RollBackPlan>(plan) : std::nullopt;
  std::optional<std::vector<std::uint8_t>> old_list = list->read_rest();
  if (!old_list) return std::nullopt;
  std::vector<std::uint16_t> new_list;
  for (std::uint64_t position : decode_number_list(*old_list)) {
    if (position >= snapshot.headers) {
      auto move = std::lower_bound(moves.begin(), moves.end(), position,
                                   [](const auto& m, std::uint64_t p) { return m.first < p; });
      if (move == moves.end() || move->first != position) continue;  // a dropped message was listed: no local one
      position = move->second;
    }
    new_list.push_back(static_cast<std::uint16_t>(position));
  }
  plan.echomail_list = encode_number_list(new_list);
  return plan;
}

bool carry_out_roll_back(MessageBase& base, const RollBackPlan& plan) {
  const std::uint64_t keep = plan.snapshot.headers + plan.kept.size();
  std::optional<std::uint64_t> header_bytes = base.hdr.length();
  if (!header_bytes) return false;
  if (*header_bytes / kHeaderRecordSize < plan.snapshot.headers) return true;  // not the base of the snapshot
  for (std::size_t i = 0; i < plan.kept.size(); ++i) {
    const std::array<std::uint8_t, kHeaderRecordSize>& bytes = plan.kept[i];
    const std::uint64_t position = plan.snapshot.headers + i;
    if (!base.hdr.write_at(position * kHeaderRecordSize, bytes.data(), bytes.size())) return false;
    // The addressee's record moves with its header: the repair below looks
    // only at the length of MSGTOIDX.BBS.
    const auto to_index = encode_to_index(decode_header(bytes).to_name);
    if (!base.toidx.write_at(position * kToIndexRecordSize, to_index.data(), to_index.size())) return false;
  }
  if (!base.hdr.truncate(keep * kHeaderRecordSize)) return false;
  // The index files are cut where they run past the kept headers; the repair
  // below fills in what they lack.
  for (auto [file, record_size] :
       {std::pair{&base.idx, kIndexRecordSize}, std::pair{&base.toidx, kToIndexRecordSize}}) {
    std::optional<std::uint64_t> length = file->length();
    if (!length) return false;
    if (*length > keep * record_size && !file->truncate(keep * record_size)) return false;
  }
  // Kept messages keep their texts where they are; without them the text
  // file is cut back too.
  if (plan.kept.empty() && base.txt_length > plan.snapshot.text_bytes) {
    if (!base.txt.truncate(plan.snapshot.text_bytes)) return false;
    base.txt_length = plan.snapshot.text_bytes;
  }
  // The repair from the headers brings the index files, the in-memory index
  // and the counts of the info record into line with what stands now; the
  // highest number goes back to the snapshot's, or to a kept message's.
  if (base.index.size() > keep) index_cut(base, static_cast<std::size_t>(keep));
  base.index.resize(static_cast<std::size_t>(keep));
  base.info_record.high_msg = plan.snapshot.high_msg;
  if (!base_check(base, true)) return false;
  const auto info_bytes = encode_info(base.info_record);
  if (!base.info.write_at(0, info_bytes.data(), info_bytes.size())) return false;
  if (plan.echomail_list) {
    if (!host::replace_contents(base.dir + "ECHOMAIL.$$$", echomail_list_path(base.dir), plan.echomail_list->data(),
                                plan.echomail_list->size())) {
      return false;
    }
  }
  return base_sync(base);
}

namespace {

// Headers read at a time by the checks.
constexpr std::uint64_t kHeadersPerRead = 1024;

// The headers of `base` from position `from` up to `to`, in their bytes,
// handed one by one to `visit` (position, bytes) until it returns false.
// False when they cannot be read (or MSGHDR.BBS is shorter than its count
// said when the base was read).
template <typename Visit>
bool visit_headers(MessageBase& base, std::uint64_t from, std::uint64_t to, Visit&& visit) {
  std::vector<std::uint8_t> chunk;
  for (std::uint64_t at = from; at < to;) {
    const std::uint64_t n = std::min(kHeadersPerRead, to - at);
    chunk.resize(static_cast<std::size_t>(n * kHeaderRecordSize));
    std::optional<std::size_t> got = base.hdr.read_at(at * kHeaderRecordSize, chunk.data(), chunk.size());
    if (!got) return false;
    if (*got != chunk.size()) {
      host::set_last_error(EIO);
      return false;
    }
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::span<const std::uint8_t, kHeaderRecordSize> bytes(chunk.data() + i * kHeaderRecordSize,
                                                                   kHeaderRecordSize);
      if (!visit(at + i, bytes)) return true;
    }
    at += n;
  }
  return true;
}

// The end, in bytes of MSGTXT.BBS, of the text blocks of `header`.
std::uint64_t text_end(const HeaderRecord& header) {
  const std::uint64_t blocks = header.num_blocks > 0 ? static_cast<std::uint64_t>(header.num_blocks) : 0;
  return (std::uint64_t{header.start_block} + blocks) * kTextBlockSize;
}

unsigned long long ull(std::uint64_t v) { return static_cast<unsigned long long>(v); }

}  // namespace

bool check_snapshot(MessageBase& base, const BaseSnapshot& snapshot, std::string& problem) {
  problem.clear();
  const std::uint64_t count = base.index.size();
  if (snapshot.headers > count) {
    problem = strprintf("its snapshot has %llu headers, the base only %llu", ull(snapshot.headers), ull(count));
    return true;
  }
  if (snapshot.text_bytes > base.txt_length) {
    problem = strprintf("its snapshot has %llu bytes of text, the base only %llu", ull(snapshot.text_bytes),
                        ull(base.txt_length));
    return true;
  }
  if (snapshot.high_msg > base.info_record.high_msg) {
    problem = strprintf("its snapshot gives %u as the highest message number, the base only %u",
                        unsigned{snapshot.high_msg}, unsigned{base.info_record.high_msg});
    return true;
  }
  return visit_headers(base, 0, snapshot.headers, [&](std::uint64_t position, auto bytes) {
    const HeaderRecord header = decode_header(bytes);
    if (text_end(header) <= snapshot.text_bytes) return true;
    problem = strprintf(
        "its snapshot keeps %llu headers and %llu bytes of text, but message %u (header %llu) has "
        "its text up to byte %llu",
        ull(snapshot.headers), ull(snapshot.text_bytes), unsigned{header.msg_num}, ull(position + 1),
        ull(text_end(header)));
    return false;
  });
}

bool check_plan(MessageBase& base, const RollBackPlan& plan, std::string& problem) {
  if (!check_snapshot(base, plan.snapshot, problem)) return false;
  if (!problem.empty()) return true;
  const std::uint64_t count = base.index.size();
  const std::uint64_t keep = plan.snapshot.headers + plan.kept.size();
  // Before the move the base holds the kept and the dropped headers beyond
  // the snapshot; once the headers file is cut, the kept ones alone.
  if (plan.dropped > count || (count != keep && count != keep + plan.dropped)) {
    problem = strprintf("its roll-back plan keeps %llu headers and drops %llu, but the base holds %llu", ull(keep),
                        ull(plan.dropped), ull(count));
    return true;
  }
  // Each kept header stands at its new place (already moved) or at its old
  // one, which lies further on and in the same order.
  // The move goes in order: the headers found at their new places come
  // first, and once the headers file is cut, all are there.
  std::uint64_t next_old = plan.snapshot.headers;
  bool moving = true;
  for (std::size_t i = 0; i < plan.kept.size() && problem.empty(); ++i) {
    const HeaderRecord kept = decode_header(plan.kept[i]);
    const std::string which =
        strprintf("the kept header %zu of its roll-back plan (message %u)", i + 1, unsigned{kept.msg_num});
    if ((kept.msg_attr & kAttrLocal) == 0 || kept.board < 1 || kept.board > kBoardCount || kept.msg_num == 0 ||
        kept.num_blocks < 0) {
      problem = which + " is no message written on this system";
      break;
    }
    if (text_end(kept) > base.txt_length) {
      problem = strprintf("%s has its text up to byte %llu, beyond the %llu bytes of the base", which.c_str(),
                          ull(text_end(kept)), ull(base.txt_length));
      break;
    }
    const auto same = [&](std::span<const std::uint8_t, kHeaderRecordSize> bytes) {
      const HeaderRecord there = decode_header(bytes);
      return there.msg_num == kept.msg_num && there.board == kept.board && there.start_block == kept.start_block &&
             there.num_blocks == kept.num_blocks;
    };
    const std::uint64_t new_place = plan.snapshot.headers + i;
    bool found = false;
    if (moving && !visit_headers(base, new_place, std::min(new_place + 1, count), [&](std::uint64_t, auto bytes) {
          found = same(bytes);
          return false;
        })) {
      return false;
    }
    moving = found;
    next_old = std::max(next_old, new_place);
    if (!found && count == keep) {
      problem = which + " is not at its place in the base";
      break;
    }
    if (!found && !visit_headers(base, next_old, count, [&](std::uint64_t position, auto bytes) {
          if (!same(bytes)) return true;
          found = true;
          next_old = position + 1;
          return false;
        })) {
      return false;
    }
    if (!found) problem = which + " is not in the base";
  }
  if (!problem.empty() || !plan.echomail_list) return true;
  if (plan.echomail_list->size() % 2 != 0) {
    problem = "the ECHOMAIL.BBS of its roll-back plan is cut in the middle of a position";
    return true;
  }
  for (std::uint16_t position : decode_number_list(*plan.echomail_list)) {
    if (position >= keep) {
      problem = strprintf("the ECHOMAIL.BBS of its roll-back plan lists position %u, beyond the %llu headers kept",
                          unsigned{position}, ull(keep));
      return true;
    }
  }
  return true;
}

bool base_sync(MessageBase& base) {
  // All five files are handed to the disk first, so that their writing
  // overlaps and each sync after the first finds its data written.
  for (host::File* file : {&base.idx, &base.info, &base.hdr, &base.txt, &base.toidx}) file->start_writeback(0, 0);
  return base.idx.sync() && base.info.sync() && base.hdr.sync() && base.txt.sync() && base.toidx.sync();
}

std::vector<std::uint8_t> encode_snapshot(const BaseSnapshot& snapshot) {
  host::ByteAppender out;
  out.put_u64(snapshot.headers);
  out.put_u64(snapshot.text_bytes);
  out.put_u16(snapshot.high_msg);
  return out.bytes();
}

std::optional<BaseSnapshot> decode_snapshot(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kSnapshotBytes) return std::nullopt;
  host::ByteReader in(bytes);
  BaseSnapshot snapshot;
  snapshot.headers = in.get_u64();
  snapshot.text_bytes = in.get_u64();
  snapshot.high_msg = in.get_u16();
  return snapshot;
}

std::vector<std::uint8_t> encode_roll_back_plan(const RollBackPlan& plan) {
  host::ByteAppender out;
  out.put_bytes(encode_snapshot(plan.snapshot));
  out.put_u64(plan.dropped);
  out.put_u32(static_cast<std::uint32_t>(plan.kept.size()));
  for (const auto& header : plan.kept) out.put_bytes(header);
  out.put_u8(plan.echomail_list ? 1 : 0);
  if (plan.echomail_list) {
    out.put_u32(static_cast<std::uint32_t>(plan.echomail_list->size()));
    out.put_bytes(*plan.echomail_list);
  }
  return out.bytes();
}

std::optional<RollBackPlan> decode_roll_back_plan(std::span<const std::uint8_t> bytes) {
  std::optional<BaseSnapshot> snapshot = decode_snapshot(bytes);
  if (!snapshot || bytes.size() < kSnapshotBytes + 8 + 4) return std::nullopt;
  host::ByteReader in(bytes.subspan(kSnapshotBytes));
  RollBackPlan plan;
  plan.snapshot = *snapshot;
  plan.dropped = in.get_u64();
  const std::uint32_t kept = in.get_u32();
  if (in.remaining() / kHeaderRecordSize < kept) return std::nullopt;
  for (std::uint32_t i = 0; i < kept; ++i) {
    std::array<std::uint8_t, kHeaderRecordSize> header{};
    const std::span<const std::uint8_t> field = in.get_bytes(kHeaderRecordSize);
    std::copy(field.begin(), field.end(), header.begin());
    plan.kept.push_back(header);
  }
  if (in.remaining() < 1) return std::nullopt;
  if (in.get_u8() != 0) {
    if (in.remaining() < 4) return std::nullopt;
    const std::uint32_t n = in.get_u32();
    if (in.remaining() < n) return std::nullopt;
    const std::span<const std::uint8_t> list = in.get_bytes(n);
    plan.echomail_list = std::vector<std::uint8_t>(list.begin(), list.end());
  }
  if (in.remaining() != 0) return std::nullopt;
  return plan;
}
