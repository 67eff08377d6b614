/*
 * Turns the header of a stored message into its 190-byte record and back. Both directions walk the
 * fields strictly in sequence and name no offsets, so the order of the calls is the file format. A
 * field added, dropped or moved in one function must change in the other too.
 */
#include "msgbase/stored_message.h"

#include <algorithm>

#include "host/codec.h"

std::array<std::uint8_t, kStoredMsgHeaderSize> encode_stored_header(const StoredMsgHeader& h) {
  std::array<std::uint8_t, kStoredMsgHeaderSize> bytes{};
  host::ByteWriter w(bytes);
  w.put_terminated_text(h.from_name, kStoredNameSize);
  w.put_terminated_text(h.to_name, kStoredNameSize);
  w.put_terminated_text(h.subject, kStoredSubjectSize);
  w.put_terminated_text(h.date_time, kStoredDateSize);
  // The texts fill 36 + 36 + 72 + 20 = 164 bytes and the 13 words below another 26, which makes
  // 190. The attribute is the twelfth word, at 164 + 11 * 2 = 186, the value of
  // kStoredAttributeOffset.
  w.put_u16(h.times_read);
  w.put_u16(h.dest_node);
  w.put_u16(h.orig_node);
  w.put_u16(h.cost);
  w.put_u16(h.orig_net);
  w.put_u16(h.dest_net);
  w.put_u16(h.dest_zone);
  w.put_u16(h.orig_zone);
  w.put_u16(h.dest_point);
  w.put_u16(h.orig_point);
  w.put_u16(h.reply_to);
  w.put_u16(h.attribute);
  w.put_u16(h.next_reply);
  return bytes;
}

StoredMsgHeader decode_stored_header(std::span<const std::uint8_t> bytes) {
  // Copying into a zeroed full-size buffer lets the reader below take every field without checking
  // the length.
  std::array<std::uint8_t, kStoredMsgHeaderSize> full{};
  std::copy_n(bytes.begin(), std::min(bytes.size(), full.size()), full.begin());
  host::ByteReader r(full);
  StoredMsgHeader h;
  h.from_name = r.get_text(kStoredNameSize);
  h.to_name = r.get_text(kStoredNameSize);
  h.subject = r.get_text(kStoredSubjectSize);
  h.date_time = r.get_text(kStoredDateSize);
  h.times_read = r.get_u16();
  h.dest_node = r.get_u16();
  h.orig_node = r.get_u16();
  h.cost = r.get_u16();
  h.orig_net = r.get_u16();
  h.dest_net = r.get_u16();
  h.dest_zone = r.get_u16();
  h.orig_zone = r.get_u16();
  h.dest_point = r.get_u16();
  h.orig_point = r.get_u16();
  h.reply_to = r.get_u16();
  h.attribute = r.get_u16();
  h.next_reply = r.get_u16();
  return h;
}
