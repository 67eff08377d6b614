/*
 * Recognises bundles and packets by name and archives by their leading bytes, without touching the
 * disk. The two tests are independent: the name decides whether bundles.cc opens a file at all,
 * the contents then decide which unpacker gets it.
 */
#include "toss/bundle_format.h"

#include <algorithm>

#include "host/ascii.h"

namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool begins_with(std::span<const std::uint8_t> bytes, std::size_t offset, std::string_view text) {
  // A head shorter than the signature is a mismatch, so an empty or truncated file ends as
  // unknown.
  if (bytes.size() < offset + text.size()) return false;
  return std::equal(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                    [](char t, std::uint8_t b) { return static_cast<std::uint8_t>(t) == b; });
}

}  // namespace

bool is_arcmail_name(std::string_view name) {
  constexpr const char* kDays[] = {"su", "mo", "tu", "we", "th", "fr", "sa"};
  // The length test must come first: it keeps name[8] and the two day characters within the name.
  if (name.size() < 11 || name[8] != '.') return false;
  if (!std::all_of(name.begin(), name.begin() + 8, is_hex_digit)) return false;
  const std::string_view day = name.substr(9, 2);
  const auto is_day = [&](const char* code) { return host::equal_ignoring_case(day, code); };
  if (std::none_of(std::begin(kDays), std::end(kDays), is_day)) return false;
  // "0000FFF6.MO.PKT" passes every test above, yet is a packet.
  return !names_a_packet(name);
}

bool names_a_packet(std::string_view base) {
  // Without the length test, size() - 4 would wrap around for shorter names and substr would
  // throw.
  return base.size() >= 4 && host::equal_ignoring_case(base.substr(base.size() - 4), ".pkt");
}

ArchiveFormat archive_format_of(std::span<const std::uint8_t> head) {
  using namespace std::string_view_literals;
  if (begins_with(head, 0, "PK\x03\x04"sv) || begins_with(head, 0, "PK\x05\x06"sv)) return ArchiveFormat::zip;
  if (begins_with(head, 0, "Rar!\x1a\x07"sv)) return ArchiveFormat::rar;
  if (begins_with(head, 0, "ZOO "sv)) return ArchiveFormat::zoo;
  if (begins_with(head, 0, "\x60\xea"sv)) return ArchiveFormat::arj;
  // Before ARC: an LHA header's first byte is its length, which may be 0x1A.
  if (begins_with(head, 2, "-lh"sv) || begins_with(head, 2, "-lz"sv)) return ArchiveFormat::lha;
  // One byte is the weakest signature, so it is tried last.
  if (begins_with(head, 0, "\x1a"sv)) return ArchiveFormat::arc;
  return ArchiveFormat::unknown;
}

// unpacker_of matches this label against the configured format words, so changing one can lose its
// unpacker.
const char* format_label(ArchiveFormat format) {
  switch (format) {
    case ArchiveFormat::zip:
      return "ZIP";
    case ArchiveFormat::arc:
      return "ARC";
    case ArchiveFormat::arj:
      return "ARJ";
    case ArchiveFormat::lha:
      return "LHA";
    case ArchiveFormat::rar:
      return "RAR";
    case ArchiveFormat::zoo:
      return "ZOO";
    case ArchiveFormat::unknown:
      break;
  }
  return "unknown";
}
