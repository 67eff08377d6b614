/*
 * Pins the byte layout of both headers, the address, clock and password fields of outbound
 * headers, and the password comparison. Encoded bytes are compared with spelled-out hex, and
 * decoded headers are encoded again and compared with the first bytes. The hex is what catches two
 * fields swapped alike in encoder and decoder, since such a pair would still survive the round
 * trip.
 */
#include "packet/packet_format.h"

#include <gtest/gtest.h>

#include "frame/run_config.h"
#include "testing/test_support.h"

namespace {

using testing_support::hex_bytes;

// A packet header with every field distinct, and its bytes at their offsets.
PacketHeader sample_header() {
  PacketHeader h;
  // The two bytes of this value differ, so a wrong byte order shows: it must come out as 05 01.
  h.orig_node = 0x0105;
  h.dest_node = 0x000A;
  h.year = 2026;
  h.month = 11;
  h.day = 22;
  h.hour = 14;
  h.minute = 2;
  h.second = 33;
  h.baud = 0x1234;
  h.packet_type = 2;
  h.orig_net = 250;
  h.dest_net = 0xFFFE;
  h.product_code = 0x42;
  h.serial_no = 0x43;
  h.password = {'S', 'E', 'C', 'R', 'E', 'T', 0, 0};
  // The first zone pair differs from the second one below, although outbound headers write the
  // same zones twice. Equal pairs would hide a mix-up between them.
  h.orig_zone = 2;
  h.dest_zone = 3;
  // Outbound headers leave these bytes zero. They count upwards here so that a lost or shifted
  // byte shows.
  h.reserved = {1, 2, 3, 4, 5, 6, 7, 8};
  h.orig_zone_2 = 4;
  h.dest_zone_2 = 5;
  h.orig_point = 7;
  h.dest_point = 9;
  h.product_data = {0xA1, 0xA2, 0xA3, 0xA4};
  return h;
}

const char kSampleHeaderHex[] =
    "05 01  0a 00  ea 07  0b 00  16 00  0e 00  02 00  21 00"  // nodes, date and time
    "34 12  02 00  fa 00  fe ff  42  43"                      // baud, type, nets, product, serial
    "53 45 43 52 45 54 00 00"                                 // password at 26
    "02 00  03 00  01 02 03 04 05 06 07 08"                   // zones at 34, reserved at 38
    "04 00  05 00  07 00  09 00  a1 a2 a3 a4";                // zones again at 46, points, product data

TEST(PacketFormatTest, PacketHeaderFieldsStandAtTheirOffsets) {
  const auto bytes = encode_packet_header(sample_header());
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), hex_bytes(kSampleHeaderHex));
  const PacketHeader back = decode_packet_header(bytes);
  // PacketHeader has no equality operator, so the round trip is compared through its bytes, which
  // covers every field at once.
  EXPECT_EQ(encode_packet_header(back), bytes);
  EXPECT_EQ(back.dest_net, 0xFFFE);
  EXPECT_EQ(back.packet_type, 2);
  EXPECT_EQ(packet_password_text(back), "SECRET");
}

TEST(PacketFormatTest, PackedHeaderFieldsStandAtTheirOffsets) {
  // The values go in by declaration order: type, both nodes, both nets, attribute, cost.
  // Reordering the struct's members would silently change this sample.
  const PackedMsgHeader h{2, 5, 10, 250, 0x0A0A, 0x0080, 0xFFFF};
  const auto bytes = encode_packed_header(h);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
            hex_bytes("02 00 05 00 0a 00 fa 00 0a 0a 80 00 ff ff"));
  const PackedMsgHeader back = decode_packed_header(bytes);
  EXPECT_EQ(encode_packed_header(back), bytes);
}

TEST(PacketFormatTest, OutboundHeadersComeFromTheAddressesPasswordAndClock) {
  // The header takes local time, so the zone has to be fixed before the first call; otherwise the
  // expected day and hour would depend on the machine.
  testing_support::ScopedEnv tz("TZ", "UTC0");
  const NetAddress own{2, 250, 10, 5};
  const NetAddress boss{2, 250, 10, 0};
  // Fri 1 Jan 2027 00:00:07 UTC and Thu 31 Dec 2026 23:59:59 UTC.
  const OutboundHeaders january = build_outbound_headers(own, boss, std::string("SECRET"), 1798761607);
  const OutboundHeaders december = build_outbound_headers(own, boss, std::nullopt, 1798761599);

  // The two times lie 8 seconds apart across the new year, which checks both ends of the month
  // range, 0 and 11.
  EXPECT_EQ(january.packet.month, 0);
  EXPECT_EQ(january.packet.year, 2027);
  EXPECT_EQ(january.packet.day, 1);
  EXPECT_EQ(january.packet.second, 7);
  EXPECT_EQ(december.packet.month, 11);
  EXPECT_EQ(december.packet.day, 31);
  EXPECT_EQ(december.packet.hour, 23);

  // The year 2027 is 0x07EB and so stands as eb 07, and the zero word after it is January. Only
  // the origin point, 05 00, tells the two addresses apart.
  const auto bytes = encode_packet_header(january.packet);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
            hex_bytes("0a 00 0a 00 eb 07 00 00 01 00 00 00 00 00 07 00"
                      "00 00 02 00 fa 00 fa 00 00 00"
                      "53 45 43 52 45 54 00 00"
                      "02 00 02 00 00 00 00 00 00 00 00 00"
                      "02 00 02 00 05 00 00 00 00 00 00 00"));
  const auto none = encode_packet_header(december.packet);
  // The password field takes bytes 26 to 33, and without a password it stays all zero.
  EXPECT_EQ(std::vector<std::uint8_t>(none.begin() + 26, none.begin() + 34), std::vector<std::uint8_t>(8, 0));
  // Eight characters fill the field without a NUL, and read back whole.
  const OutboundHeaders eight = build_outbound_headers(own, boss, std::string("SECRET12"), 1798761607);
  const auto full = encode_packet_header(eight.packet);
  EXPECT_EQ(std::string(full.begin() + 26, full.begin() + 34), "SECRET12");
  EXPECT_EQ(packet_password_text(eight.packet), "SECRET12");
  EXPECT_TRUE(packet_password_matches(eight.packet, std::string("secret12")));

  // The packed header has no place for zone or point, so these two addresses, which differ only in
  // their point, give equal node words and equal net words.
  const auto packed = encode_packed_header(january.message);
  EXPECT_EQ(std::vector<std::uint8_t>(packed.begin(), packed.end()),
            hex_bytes("02 00 0a 00 0a 00 fa 00 fa 00 80 00 00 00"));
}

TEST(PacketFormatTest, PasswordCheckOfAnInboundHeader) {
  const struct {
    // Optional, so that no password and an empty password are separate cases: the first passes any
    // field, the second only one that reads as empty text.
    std::optional<const char*> configured;
    std::array<std::uint8_t, 8> field;
    bool passes;
  } cases[] = {
      {"SECRET", {'s', 'e', 'c', 'r', 'e', 't', 0, 0}, true},
      {"secret", {'S', 'e', 'C', 'r', 'E', 'T', 0, 'x'}, true},  // bytes after the NUL do not count
      {"SECRET", {'S', 'E', 'C', 'R', 'E', 'T', 'S', 0}, false},
      {"SECRET1", {'S', 'E', 'C', 'R', 'E', 'T', '1', '2'}, false},  // 8 characters against 7
      {"SECRET12", {'s', 'e', 'c', 'r', 'e', 't', '1', '2'}, true},  // a whole field of 8 matches 8
      {"SECRET", {0, 0, 0, 0, 0, 0, 0, 0}, false},
      {"", {0, 0, 0, 0, 0, 0, 0, 0}, true},
      {"\xe4", {0xC4, 0, 0, 0, 0, 0, 0, 0}, false},  // only ASCII letters have a case
      {std::nullopt, {'A', 'N', 'Y', 0, 0, 0, 0, 0}, true},
      {std::nullopt, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, true},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> configured =
        c.configured ? std::optional<std::string>(*c.configured) : std::nullopt;
    // The other fields keep their defaults, since the check looks at the password field alone.
    PacketHeader header;
    header.password = c.field;
    EXPECT_EQ(packet_password_matches(header, configured), c.passes) << c.configured.value_or("(none)");
  }
}

}  // namespace
