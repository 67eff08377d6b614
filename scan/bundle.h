// ARCmail bundles: the archives in the outbound directory in which packets
// travel to the boss node (names in mailer/bundle_name.h).  A packet goes
// into the bundle that still waits for the mailer, or into a new one, which
// the mailer is then told of (mailer/mailer.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/address.h"
#include "mailer/bundle_name.h"

struct RunConfig;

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
// The caller holds the mailer off (hold_mailer).  Ends the run as
// waiting_bundle and run_archiver do.
Bundled bundle_packet(const RunConfig& config, const NetAddress& own, const NetAddress& boss,
                      const std::string& packet_name);
