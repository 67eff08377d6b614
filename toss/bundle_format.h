// What the mailer leaves in the inbound directory besides packets: ARCmail
// bundles, known by their names, and the archive formats they come in,
// known by their contents.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// True when `name` is that of an ARCmail bundle: eight hexadecimal digits, a
// point, a day code (SU MO TU WE TH FR SA) and any further characters, in
// any case ("0000FFF6.MO0", "00fa000a.we").  A name that ends in ".PKT" is a
// packet's, never a bundle's.
bool is_arcmail_name(std::string_view name);

// True when the base name `base` is a packet's (ends in ".PKT", any case).
bool names_a_packet(std::string_view base);

enum class ArchiveFormat { unknown, zip, arc, arj, lha, rar, zoo };

// The format of an archive that begins with `head` (its first bytes, eight
// are enough): ZIP "PK\3\4" or, empty, "PK\5\6"; RAR "Rar!\x1a\x07"; ZOO
// "ZOO "; ARJ 0x60 0xEA; LHA "-lh" or "-lz" at offset 2; ARC the byte 0x1A.
ArchiveFormat archive_format_of(std::span<const std::uint8_t> head);

// The name of `format` as messages show it ("ARC").
const char* format_label(ArchiveFormat format);
