// ARCmail bundles: the archives in the outbound directory in which packets
// travel to the boss node.
//
// A bundle is named by the address difference between the point and its boss
// and the weekday it was started: "%04X%04X" of (own net - boss net) and (own
// node - boss node), a point, the weekday's day code (SU MO TU WE TH FR SA)
// and a sequence number: 00000000.MO0.  A bundle still waiting to be sent has
// a file-attach message in the netmail folder; the mailer truncates a sent
// bundle to length 0 and deletes its attach message.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/address.h"

struct RunConfig;

// The day codes, Sunday first.
inline constexpr const char* kDayCodes[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};

// The longest subject of a stored message, which names a bundle path.
inline constexpr std::size_t kBundlePathMax = 71;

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

// Fatal error 12, with a line saying why, when a bundle path in the outbound
// directory could not be named in the 71-character subject of its attach
// message.  The scans call it before they mark any message.
void check_outbound_fits(const RunConfig& config);

// The subject of the first attach message for the boss in the netmail folder:
// from "ARCmail", to the boss's net and node, naming a bundle of this point
// for the boss in the outbound directory.  A message that cannot be opened is
// fatal error 2, a header that cannot be read fatal error 3.
std::optional<std::string> find_bundle_attach(const RunConfig& config, const NetAddress& boss);

// The sequence number for a new bundle named `name` plus a number: one more
// than the highest number of the sent (empty) bundles of that name, which are
// deleted on the way; 0 when no bundle of the name exists.
unsigned bundle_sequence(const RunConfig& config, const std::string& name);

// The archiver's arguments: `template_text` split into words at blanks, the
// first "%a" replaced by `bundle` and the first "%f" by `packet`, each inside
// its own word.  The first word is the program.  A template without "%a" or
// "%f" is fatal error 23.
std::vector<std::string> archiver_command(std::string_view template_text, const std::string& bundle,
                                          const std::string& packet);

// Runs the archiver on the DOS-form paths `bundle` and `packet`, then writes
// the bundle through to the disk.  The packet stays; the caller deletes it
// once it has recorded that the bundle holds it.  An archiver that cannot be
// started, or ends with a non-zero status or by a signal, ends the run:
// "Spawn error" on standard error, a problem log line, exit code 5.  A
// bundle that cannot be written through is fatal error 12.
void run_archiver(const RunConfig& config, const std::string& bundle, const std::string& packet);

// Where bundle_packet put a packet.
struct Bundled {
  std::string path;                   // the bundle, outbound directory and name
  std::optional<std::string> new_name;  // the file name of a new bundle; none when merged into a waiting one
};

// Archives the packet `packet_name` of the outbound directory: into the
// waiting bundle for the boss when there is one, else into a new bundle.
// Ends the run as find_bundle_attach and run_archiver do.
Bundled bundle_packet(const RunConfig& config, const NetAddress& own, const NetAddress& boss,
                      const std::string& packet_name);
