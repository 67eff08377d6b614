// ARCmail bundle names.
//
// A bundle is named by the address difference between the point and its boss
// and the weekday it was started: "%04X%04X" of (own net - boss net) and (own
// node - boss node), a point, the weekday's day code (SU MO TU WE TH FR SA)
// and a sequence number: 00000000.MO0.  Names compare without regard to case.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "frame/address.h"

// The day codes, Sunday first.
inline constexpr const char* kDayCodes[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};

// The eight hex digits naming the bundles from `own` to `boss`.
std::string bundle_base_name(const NetAddress& own, const NetAddress& boss);

// The day code of the current local weekday.
std::string today_day_code();

// When `name` (no directory) is a bundle of `base` ("00000000.MO", then only
// decimal digits), its day code and its sequence number (none when it has no
// digits).
struct BundleName {
  std::string day_code;
  std::optional<unsigned> sequence;
};
std::optional<BundleName> parse_bundle_name(std::string_view name, std::string_view base);
