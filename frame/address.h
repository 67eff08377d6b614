// FidoNet network addresses.
//
// Addresses are kept as text in the settings and turned into numbers wherever
// they are needed, always by parse_address.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct RunConfig;

struct NetAddress {
  std::uint16_t zone = 0;
  std::uint16_t net = 0;
  std::uint16_t node = 0;
  std::uint16_t point = 0;
};

bool operator==(const NetAddress& a, const NetAddress& b);

// Reads `text` as zone:net/node.point, zone:net/node, net/node.point or
// net/node: a ":" anywhere means the zone is given, a "." anywhere that the
// point is given, and then every number of that form must be present.  Each
// number may be preceded by white space and must be 0..65535; text after the
// last number is ignored.  A missing zone is 1, a missing point 0.  False when
// the text is not such an address; `out` is then not to be used.
bool parse_address(std::string_view text, NetAddress& out);

// `address` as messages write it (MSGID and origin lines): zone:net/node,
// with ".point" for a point.
std::string address_text(const NetAddress& address);

// Checks the own address, the boss node and, when given, the fakenet address of
// `config`; with a fakenet, the fakenet text takes the place of the own address
// from here on.  False when any of them does not parse (or is missing).
bool resolve_addresses(RunConfig& config);

// The parsed form of an address text the run has already checked (zero when
// it does not parse).
NetAddress parsed_address(const std::string& text);

// The own address (the fakenet when one is given, after resolve_addresses)
// and the boss node's.
NetAddress own_address(const RunConfig& config);
NetAddress boss_address(const RunConfig& config);
