// Handing bundles to the mailer, in the form the control file chooses:
//
//   mailer attach   (the default) a file-attach message in the netmail folder
//                   names each new bundle (attach.h);
//   mailer bso      a line of the boss's flow file in the outbound directory
//                   names it, as binkd expects (bso.h).
//
// Either way a bundle counts as waiting while the mailer has not sent it: it
// is merged into and never killed.  A bundle no longer named has been sent.
#pragma once

#include <optional>
#include <string>

#include "frame/address.h"
#include "mailer/bso.h"

struct RunConfig;

// What keeps the mailer off the boss's files while a bundle is made or
// changed and announced: the boss's busy flag with a BSO mailer, nothing
// with attach messages.
struct MailerHold {
  std::optional<BusyFlag> flag;

  // Lets the mailer go on.  A busy flag that cannot be removed would keep
  // the mailer from the boss: fatal error 31.
  void release();
};

// Takes the hold.  A mailer that keeps the busy flag past the run's wait
// ends the run with fatal error 29, before anything of the boss's is changed.
MailerHold hold_mailer(const RunConfig& config, const NetAddress& boss);

// The path of the bundle for the boss that still waits for the mailer, to
// merge into; none when no bundle waits.  Attach messages that cannot be read
// end the run as find_bundle_attach does.
std::optional<std::string> waiting_bundle(const RunConfig& config, const NetAddress& own, const NetAddress& boss);

// True when the bundle `path` (the outbound directory and its name) waits for
// the mailer; it then prints and logs the bundle's status line.
bool bundle_waits(const RunConfig& config, const std::string& path);

// Tells the mailer of the new bundle `name` of the outbound directory, from
// `own` to `boss`: its attach message, or its line in the boss's flow file,
// written through to the disk before this returns.  Fatal error 9 when the
// attach message cannot be written, 30 when the flow file cannot.
void announce_bundle(const RunConfig& config, const NetAddress& own, const NetAddress& boss, const std::string& name);
