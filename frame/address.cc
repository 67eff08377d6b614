#include "frame/address.h"

#include "frame/run_config.h"
#include "frame/text.h"

bool operator==(const NetAddress& a, const NetAddress& b) {
  return a.zone == b.zone && a.net == b.net && a.node == b.node && a.point == b.point;
}

namespace {

// Reads one number as the "%u" conversion does: white space skipped, then an
// optional plus sign and at least one digit.  Numbers beyond 16 bits are
// refused rather than wrapped, so that a mistyped address stops the run
// instead of naming another system.
bool read_number(std::string_view text, std::size_t& pos, std::uint16_t& value) {
  while (pos < text.size() && is_white_space(text[pos])) ++pos;
  if (pos < text.size() && text[pos] == '+') ++pos;
  std::size_t start = pos;
  std::uint32_t v = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    v = v * 10 + static_cast<std::uint32_t>(text[pos] - '0');
    if (v > 0xFFFF) return false;
    ++pos;
  }
  if (pos == start) return false;
  value = static_cast<std::uint16_t>(v);
  return true;
}

bool read_literal(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

bool parse_address(std::string_view text, NetAddress& out) {
  const bool has_point = text.find('.') != std::string_view::npos;
  const bool has_zone = text.find(':') != std::string_view::npos;
  NetAddress a;
  a.zone = 1;
  a.point = 0;
  std::size_t pos = 0;
  if (has_zone) {
    if (!read_number(text, pos, a.zone) || !read_literal(text, pos, ':')) return false;
  }
  if (!read_number(text, pos, a.net) || !read_literal(text, pos, '/') || !read_number(text, pos, a.node)) return false;
  if (has_point) {
    if (!read_literal(text, pos, '.') || !read_number(text, pos, a.point)) return false;
  }
  out = a;
  return true;
}

bool resolve_addresses(RunConfig& config) {
  NetAddress scratch;
  if (!parse_address(config.address, scratch)) return false;
  if (!parse_address(config.bossnode, scratch)) return false;
  if (config.fakenet_set) {
    if (!parse_address(config.fakenet, scratch)) return false;
    config.address = config.fakenet;
  }
  return true;
}

NetAddress parsed_address(const std::string& text) {
  NetAddress address;
  if (!parse_address(text, address)) address = NetAddress{};
  return address;
}

NetAddress own_address(const RunConfig& config) { return parsed_address(config.address); }

NetAddress boss_address(const RunConfig& config) { return parsed_address(config.bossnode); }

std::string address_text(const NetAddress& address) {
  std::string text = strprintf("%u:%u/%u", unsigned{address.zone}, unsigned{address.net}, unsigned{address.node});
  if (address.point != 0) text += strprintf(".%u", unsigned{address.point});
  return text;
}
