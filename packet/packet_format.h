// The FTSC type-2 packet format: the 58-byte packet header and the 14-byte
// packed-message header, as the toss reads them and the scan writes them.
//
// A packet is a PacketHeader, then packed messages (a PackedMsgHeader followed
// by the NUL-terminated date, to-name, from-name, subject and text), then a
// 16-bit zero word.  All numbers are little-endian 16-bit words.  The zones
// and points of both ends also stand where the type-2+ header keeps them, with
// its capability word zero, so a type-2+ reader sees a plain type-2 packet.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "frame/address.h"

inline constexpr std::size_t kPacketHeaderSize = 58;
inline constexpr std::size_t kPackedMsgHeaderSize = 14;
inline constexpr std::size_t kPacketPasswordSize = 8;
inline constexpr std::uint16_t kPacketType2 = 2;
// The packed-message attribute the scan writes: kill when sent.
inline constexpr std::uint16_t kPackedKillSent = 0x0080;

// Sizes (NUL included) in which the toss reads a packed message's strings.
inline constexpr std::size_t kPackedDateSize = 20;
inline constexpr std::size_t kPackedNameSize = 36;
inline constexpr std::size_t kPackedSubjectSize = 72;

struct PacketHeader {
  std::uint16_t orig_node = 0;
  std::uint16_t dest_node = 0;
  std::uint16_t year = 0;    // four digits
  std::uint16_t month = 0;   // 0..11 for January..December
  std::uint16_t day = 0;     // 1..31
  std::uint16_t hour = 0;
  std::uint16_t minute = 0;
  std::uint16_t second = 0;
  std::uint16_t baud = 0;
  std::uint16_t packet_type = 0;  // 2; the toss refuses anything else
  std::uint16_t orig_net = 0;
  std::uint16_t dest_net = 0;
  std::uint8_t product_code = 0;
  std::uint8_t serial_no = 0;
  std::array<std::uint8_t, kPacketPasswordSize> password{};  // NUL-padded
  std::uint16_t orig_zone = 0;
  std::uint16_t dest_zone = 0;
  std::array<std::uint8_t, 8> reserved{};  // type-2+ filler and capability words, zero when written
  std::uint16_t orig_zone_2 = 0;  // the zones again, where type-2+ keeps them
  std::uint16_t dest_zone_2 = 0;
  std::uint16_t orig_point = 0;
  std::uint16_t dest_point = 0;
  std::array<std::uint8_t, 4> product_data{};
};

struct PackedMsgHeader {
  std::uint16_t msg_type = 0;  // 0 marks the end of the packet
  std::uint16_t orig_node = 0;
  std::uint16_t dest_node = 0;
  std::uint16_t orig_net = 0;
  std::uint16_t dest_net = 0;
  std::uint16_t attribute = 0;
  std::uint16_t cost = 0;
};

std::array<std::uint8_t, kPacketHeaderSize> encode_packet_header(const PacketHeader& header);
PacketHeader decode_packet_header(std::span<const std::uint8_t, kPacketHeaderSize> bytes);

std::array<std::uint8_t, kPackedMsgHeaderSize> encode_packed_header(const PackedMsgHeader& header);
PackedMsgHeader decode_packed_header(std::span<const std::uint8_t, kPackedMsgHeaderSize> bytes);

// The packet's password field as text: the bytes up to the first NUL, all 8
// when there is none.
std::string packet_password_text(const PacketHeader& header);

// The header pair of an outbound packet from `origin` to `dest`: the packet
// header with the local time `seconds` and `password` (none: 8 zero bytes),
// and the packed-message header that every message of the packet carries.
struct OutboundHeaders {
  PacketHeader packet;
  PackedMsgHeader message;
};
OutboundHeaders build_outbound_headers(const NetAddress& origin, const NetAddress& dest,
                                       const std::optional<std::string>& password, std::int64_t seconds);

// True when an inbound packet may be tossed: no `password` is configured
// (none), or the packet's password text equals it, ASCII letters compared
// without regard to case.
bool packet_password_matches(const PacketHeader& header, const std::optional<std::string>& password);
