/*
 * Translates between the in-memory records of the message base and their fixed-size byte images on
 * disk. The fields are put and taken strictly in sequence, so the order of the calls is the file
 * layout, and an encoder and its decoder must change together. No state is kept between calls and
 * no file is touched; the caller reads and writes the bytes. A header is the one record that
 * carries its old bytes along, from decode_header to encode_header.
 */
#include "msgbase/hudson_records.h"

#include <cstring>

#include "host/codec.h"

std::array<std::uint8_t, kInfoRecordSize> encode_info(const InfoRecord& info) {
  std::array<std::uint8_t, kInfoRecordSize> bytes{};
  host::ByteWriter w(bytes);
  w.put_u16(info.low_msg);
  w.put_u16(info.high_msg);
  w.put_i16(info.total_active);
  // Board b lands at offset 6 + 2 * (b - 1), so board 200 fills bytes 404 and 405, the last of the
  // record.
  w.put_i16s(info.active);
  return bytes;
}

InfoRecord decode_info(std::span<const std::uint8_t, kInfoRecordSize> bytes) {
  host::ByteReader r(bytes);
  InfoRecord info;
  info.low_msg = r.get_u16();
  info.high_msg = r.get_u16();
  info.total_active = r.get_i16();
  for (std::int16_t& count : info.active) count = r.get_i16();
  return info;
}

std::array<std::uint8_t, kIndexRecordSize> encode_index(const IndexRecord& index) {
  std::array<std::uint8_t, kIndexRecordSize> bytes{};
  host::ByteWriter w(bytes);
  w.put_u16(index.msg_num);
  w.put_u8(index.board);
  return bytes;
}

IndexRecord decode_index(std::span<const std::uint8_t, kIndexRecordSize> bytes) {
  host::ByteReader r(bytes);
  IndexRecord index;
  index.msg_num = r.get_u16();
  index.board = r.get_u8();
  return index;
}

std::array<std::uint8_t, kHeaderRecordSize> encode_header(const HeaderRecord& h) {
  // Starting from the image rather than from zeros is what gives the overlays below their old
  // bytes to keep.
  std::array<std::uint8_t, kHeaderRecordSize> bytes = h.image;
  host::ByteWriter w(bytes);
  w.put_u16(h.msg_num);
  w.put_i16(h.prev_reply);
  w.put_i16(h.next_reply);
  w.put_i16(h.times_read);
  w.put_u16(h.start_block);
  w.put_i16(h.num_blocks);
  w.put_i16(h.dest_net);
  w.put_i16(h.dest_node);
  w.put_i16(h.orig_net);
  w.put_i16(h.orig_node);
  w.put_u8(h.dest_zone);
  w.put_u8(h.orig_zone);
  w.put_i16(h.cost);
  // This byte must stay at offset 24, after ten 16-bit numbers, two zones and the cost:
  // base_write_attribute writes it there without encoding a header.
  w.put_u8(h.msg_attr);
  w.put_u8(h.net_attr);
  w.put_u8(h.board);
  // The texts start at offset 27 and take 6 + 9 + 36 + 36 + 73 bytes, length bytes included, which
  // ends the record at 187. Putting "Hi" over "Re: hello" changes the length to 2 and leaves ":
  // hello" behind it.
  w.overlay_counted_text(h.post_time, kPostTimeChars);
  w.overlay_counted_text(h.post_date, kPostDateChars);
  w.overlay_counted_text(h.to_name, kHudsonNameChars);
  w.overlay_counted_text(h.from_name, kHudsonNameChars);
  w.overlay_counted_text(h.subject, kHudsonSubjectChars);
  return bytes;
}

HeaderRecord decode_header(std::span<const std::uint8_t, kHeaderRecordSize> bytes) {
  host::ByteReader r(bytes);
  HeaderRecord h;
  h.msg_num = r.get_u16();
  h.prev_reply = r.get_i16();
  h.next_reply = r.get_i16();
  h.times_read = r.get_i16();
  h.start_block = r.get_u16();
  h.num_blocks = r.get_i16();
  h.dest_net = r.get_i16();
  h.dest_node = r.get_i16();
  h.orig_net = r.get_i16();
  h.orig_node = r.get_i16();
  h.dest_zone = r.get_u8();
  h.orig_zone = r.get_u8();
  h.cost = r.get_i16();
  h.msg_attr = r.get_u8();
  h.net_attr = r.get_u8();
  h.board = r.get_u8();
  h.post_time = r.get_counted_text(kPostTimeChars);
  h.post_date = r.get_counted_text(kPostDateChars);
  h.to_name = r.get_counted_text(kHudsonNameChars);
  h.from_name = r.get_counted_text(kHudsonNameChars);
  h.subject = r.get_counted_text(kHudsonSubjectChars);
  std::copy(bytes.begin(), bytes.end(), h.image.begin());
  return h;
}

std::array<std::uint8_t, kToIndexRecordSize> encode_to_index(std::string_view to_name) {
  std::array<std::uint8_t, kToIndexRecordSize> bytes{};
  // One byte goes to the length, so a name of 40 characters is cut to its first 35.
  host::ByteWriter(bytes).put_counted_text(to_name, kToIndexRecordSize - 1);
  return bytes;
}

void encode_text_block_into(std::span<std::uint8_t, kTextBlockSize> block, std::string_view chars) {
  host::ByteWriter(block).put_counted_text(chars, kTextBlockChars);
}

std::vector<std::uint16_t> decode_number_list(std::span<const std::uint8_t> bytes) {
  host::ByteReader in(bytes);
  std::vector<std::uint16_t> numbers;
  numbers.reserve(bytes.size() / 2);
  while (in.remaining() >= 2) numbers.push_back(in.get_u16());
  return numbers;
}

std::vector<std::uint8_t> encode_number_list(std::span<const std::uint16_t> numbers) {
  host::ByteAppender out;
  for (std::uint16_t n : numbers) out.put_u16(n);
  return out.bytes();
}

std::string_view text_block_chars(std::span<const std::uint8_t, kTextBlockSize> block) {
  // A length byte is at most 255, so the search below cannot run past the 256 bytes of the block.
  const std::size_t length = block[0];
  const char* chars = reinterpret_cast<const char*>(block.data() + 1);
  // The characters end at the length or at a NUL before it.
  const void* nul = std::memchr(chars, 0, length);
  // The view points into the block itself and is good only while those bytes live unchanged. With
  // length 10 and a NUL as the third character, it covers two characters.
  return std::string_view(chars, nul == nullptr ? length : static_cast<const char*>(nul) - chars);
}
