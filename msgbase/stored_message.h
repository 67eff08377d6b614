// The stored message of the netmail folder: a 190-byte StoredMsgHeader
// followed directly by the message text (lines ending in CR, no NUL at the
// end).  The same record is the run's current message while a packet or a
// stray message is being stored.
//
// Numbers are little-endian 16-bit; texts are NUL-terminated in fixed fields,
// zero after the NUL.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

inline constexpr std::size_t kStoredMsgHeaderSize = 190;

// Field widths of the texts, NUL included.
inline constexpr std::size_t kStoredNameSize = 36;
inline constexpr std::size_t kStoredSubjectSize = 72;
inline constexpr std::size_t kStoredDateSize = 20;

// attribute bits.
inline constexpr std::uint16_t kMsgPrivate = 0x0001;
inline constexpr std::uint16_t kMsgCrash = 0x0002;
inline constexpr std::uint16_t kMsgSent = 0x0008;          // sent on by this system
inline constexpr std::uint16_t kMsgFileAttached = 0x0010;  // the subject names the file
inline constexpr std::uint16_t kMsgKillSent = 0x0080;
inline constexpr std::uint16_t kMsgLocal = 0x0100;
inline constexpr std::uint16_t kMsgHold = 0x0200;          // hold for pickup

// The offset of the attribute word in the header.
inline constexpr std::size_t kStoredAttributeOffset = 186;

struct StoredMsgHeader {
  std::string from_name;  // at most 35 characters
  std::string to_name;    // at most 35 characters
  std::string subject;    // at most 71 characters; of a file attach, the file's path
  std::string date_time;  // "05 Mar 91  14:02:33"
  std::uint16_t times_read = 0;
  std::uint16_t dest_node = 0;
  std::uint16_t orig_node = 0;
  std::uint16_t cost = 0;
  std::uint16_t orig_net = 0;
  std::uint16_t dest_net = 0;
  std::uint16_t dest_zone = 0;
  std::uint16_t orig_zone = 0;
  std::uint16_t dest_point = 0;
  std::uint16_t orig_point = 0;
  std::uint16_t reply_to = 0;
  std::uint16_t attribute = 0;  // kMsg... bits
  std::uint16_t next_reply = 0;
};

std::array<std::uint8_t, kStoredMsgHeaderSize> encode_stored_header(const StoredMsgHeader& header);

// Decodes a stored-message header from the first bytes of a file: a file
// shorter than 190 bytes reads as if the missing bytes were zero.
StoredMsgHeader decode_stored_header(std::span<const std::uint8_t> bytes);
