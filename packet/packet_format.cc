/*
 * Converts the two packet headers between structs and their fixed-size byte form, fills both for
 * an outbound packet and checks the password of an inbound one. Fields travel in exactly the order
 * of the put and get calls, so an encoder and its decoder must change together.
 * build_outbound_headers fills only the structs, and the encoders turn them into bytes afterwards.
 */
#include "packet/packet_format.h"

#include "frame/text.h"
#include "host/ascii.h"
#include "host/clock.h"
#include "host/codec.h"

std::array<std::uint8_t, kPacketHeaderSize> encode_packet_header(const PacketHeader& h) {
  std::array<std::uint8_t, kPacketHeaderSize> bytes{};
  host::ByteWriter w(bytes);
  // The offsets follow from the widths alone. Twelve words and two single bytes put the password
  // at 26, its 8 bytes and two zones bring reserved to 38, the second zones begin at 46, and
  // product_data takes bytes 54 to 57.
  w.put_u16(h.orig_node);
  w.put_u16(h.dest_node);
  w.put_u16(h.year);
  w.put_u16(h.month);
  w.put_u16(h.day);
  w.put_u16(h.hour);
  w.put_u16(h.minute);
  w.put_u16(h.second);
  w.put_u16(h.baud);
  w.put_u16(h.packet_type);
  w.put_u16(h.orig_net);
  w.put_u16(h.dest_net);
  w.put_u8(h.product_code);
  w.put_u8(h.serial_no);
  w.put_bytes(h.password);
  w.put_u16(h.orig_zone);
  w.put_u16(h.dest_zone);
  w.put_bytes(h.reserved);
  w.put_u16(h.orig_zone_2);
  w.put_u16(h.dest_zone_2);
  w.put_u16(h.orig_point);
  w.put_u16(h.dest_point);
  w.put_bytes(h.product_data);
  return bytes;
}

namespace {

// N is deduced from the destination array, so the size of the struct's field decides how many
// bytes are requested from the reader. Resizing such a field would shift everything decoded after
// it.
template <std::size_t N>
void copy_bytes(host::ByteReader& r, std::array<std::uint8_t, N>& out) {
  std::span<const std::uint8_t> in = r.get_bytes(N);
  std::copy(in.begin(), in.end(), out.begin());
}

}  // namespace

PacketHeader decode_packet_header(std::span<const std::uint8_t, kPacketHeaderSize> bytes) {
  host::ByteReader r(bytes);
  PacketHeader h;
  h.orig_node = r.get_u16();
  h.dest_node = r.get_u16();
  h.year = r.get_u16();
  h.month = r.get_u16();
  h.day = r.get_u16();
  h.hour = r.get_u16();
  h.minute = r.get_u16();
  h.second = r.get_u16();
  h.baud = r.get_u16();
  h.packet_type = r.get_u16();
  h.orig_net = r.get_u16();
  h.dest_net = r.get_u16();
  h.product_code = r.get_u8();
  h.serial_no = r.get_u8();
  copy_bytes(r, h.password);
  h.orig_zone = r.get_u16();
  h.dest_zone = r.get_u16();
  copy_bytes(r, h.reserved);
  h.orig_zone_2 = r.get_u16();
  h.dest_zone_2 = r.get_u16();
  h.orig_point = r.get_u16();
  h.dest_point = r.get_u16();
  copy_bytes(r, h.product_data);
  return h;
}

std::array<std::uint8_t, kPackedMsgHeaderSize> encode_packed_header(const PackedMsgHeader& h) {
  std::array<std::uint8_t, kPackedMsgHeaderSize> bytes{};
  host::ByteWriter w(bytes);
  w.put_u16(h.msg_type);
  w.put_u16(h.orig_node);
  w.put_u16(h.dest_node);
  w.put_u16(h.orig_net);
  w.put_u16(h.dest_net);
  w.put_u16(h.attribute);
  w.put_u16(h.cost);
  return bytes;
}

PackedMsgHeader decode_packed_header(std::span<const std::uint8_t, kPackedMsgHeaderSize> bytes) {
  host::ByteReader r(bytes);
  PackedMsgHeader h;
  h.msg_type = r.get_u16();
  h.orig_node = r.get_u16();
  h.dest_node = r.get_u16();
  h.orig_net = r.get_u16();
  h.dest_net = r.get_u16();
  h.attribute = r.get_u16();
  h.cost = r.get_u16();
  return h;
}

std::string packet_password_text(const PacketHeader& header) {
  host::ByteReader r(header.password);
  return r.get_text(kPacketPasswordSize);
}

OutboundHeaders build_outbound_headers(const NetAddress& origin, const NetAddress& dest,
                                       const std::optional<std::string>& password, std::int64_t seconds) {
  const host::LocalTime now = host::local_time(seconds);
  // Fields not assigned below keep the zeros of their struct defaults, among them baud, the
  // product code, the serial number, reserved and product_data.
  OutboundHeaders out;
  PacketHeader& p = out.packet;
  p.orig_node = origin.node;
  p.dest_node = dest.node;
  p.year = static_cast<std::uint16_t>(now.year);
  // LocalTime counts months from 1 and the packet counts them from 0, so December goes in as 11.
  p.month = static_cast<std::uint16_t>(now.month - 1);
  p.day = static_cast<std::uint16_t>(now.day);
  p.hour = static_cast<std::uint16_t>(now.hour);
  p.minute = static_cast<std::uint16_t>(now.minute);
  p.second = static_cast<std::uint16_t>(now.second);
  p.packet_type = kPacketType2;
  p.orig_net = origin.net;
  p.dest_net = dest.net;
  if (password) {
    // Eight characters fill the field and leave it without a NUL, as the
    // format allows.
    host::ByteWriter(p.password).put_text(password->substr(0, kPacketPasswordSize), kPacketPasswordSize);
  }
  p.orig_zone = origin.zone;
  p.dest_zone = dest.zone;
  p.orig_zone_2 = origin.zone;
  p.dest_zone_2 = dest.zone;
  p.orig_point = origin.point;
  p.dest_point = dest.point;

  PackedMsgHeader& m = out.message;
  // The type must not be 0 here, because a zero word in this place marks the end of the packet.
  m.msg_type = kPacketType2;
  m.orig_node = origin.node;
  m.dest_node = dest.node;
  m.orig_net = origin.net;
  m.dest_net = dest.net;
  m.attribute = kPackedKillSent;
  m.cost = 0;
  return out;
}

bool packet_password_matches(const PacketHeader& header, const std::optional<std::string>& password) {
  // No password accepts every packet, but an empty one is still compared: it matches only a field
  // whose first byte is NUL.
  if (!password) return true;
  return host::equal_ignoring_case(packet_password_text(header), *password);
}
