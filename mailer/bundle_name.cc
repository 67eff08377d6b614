#include "mailer/bundle_name.h"

#include "frame/text.h"
#include "host/ascii.h"
#include "host/clock.h"

std::string bundle_base_name(const NetAddress& own, const NetAddress& boss) {
  return strprintf("%04X%04X", static_cast<unsigned>(static_cast<std::uint16_t>(own.net - boss.net)),
                   static_cast<unsigned>(static_cast<std::uint16_t>(own.node - boss.node)));
}

std::string today_day_code() { return kDayCodes[host::local_time(host::now_seconds()).weekday]; }

std::optional<BundleName> parse_bundle_name(std::string_view name, std::string_view base) {
  if (name.size() < base.size() + 3 || !host::equal_ignoring_case(name.substr(0, base.size()), base) ||
      name[base.size()] != '.') {
    return std::nullopt;
  }
  const std::string day = host::upper_case(name.substr(base.size() + 1, 2));
  bool known = false;
  for (const char* code : kDayCodes) known = known || day == code;
  if (!known) return std::nullopt;
  const std::string_view digits = name.substr(base.size() + 3);
  unsigned sequence = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    sequence = sequence * 10 + static_cast<unsigned>(c - '0');
    if (sequence > 100000) return std::nullopt;
  }
  BundleName out{day, std::nullopt};
  if (!digits.empty()) out.sequence = sequence;
  return out;
}
