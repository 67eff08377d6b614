#include "app/check.h"

#include "frame/console.h"
#include "frame/fatal.h"
#include "compose/msgid_serial.h"
#include "frame/journal.h"
#include "frame/point_file.h"
#include "frame/run_config.h"
#include "frame/text.h"
#include "host/access.h"
#include "host/ascii.h"
#include "host/error.h"
#include "host/path.h"
#include "msgbase/base_check.h"
#include "msgbase/message_base.h"
#include "msgbase/pack.h"
#include "nntp/settings.h"
#include "scan/netmail_export.h"
#include "scan/scan_journal.h"
#include "toss/bundles.h"
#include "toss/toss_journal.h"

namespace {

// The disagreements of the base in `hudson_dir` with its headers, read under
// its lock; none when a base file is missing (opening would create it) or the
// base cannot be read, which a run says itself.
std::vector<std::string> base_header_problems(const std::string& hudson_dir, double lock_wait_seconds) {
  for (const char* name : {"MSGIDX.BBS", "MSGINFO.BBS", "MSGHDR.BBS", "MSGTXT.BBS", "MSGTOIDX.BBS"}) {
    if (!host::resolve_existing(hudson_dir + name)) return {};
  }
  std::optional<MessageBase> base = base_open(hudson_dir);
  if (!base) return {};
  base->lock_wait_seconds = lock_wait_seconds;
  std::optional<std::vector<std::string>> found;
  {
    BaseLockHold hold(*base);
    found = base_check(*base, false);
  }
  if (!base_close(*base)) fatal_error(FatalError::close_base);
  return found.value_or(std::vector<std::string>());
}

}  // namespace

std::vector<Finding> check_point(RunConfig& config) {
  std::vector<Finding> findings;
  config.control_file = host::upper_case(config.control_file);
  const ControlCheck control = check_control_file(config, config.control_file, findings);
  config.areas_file = host::upper_case(config.areas_file);
  AreaTable areas;
  check_areas_file(config, config.areas_file, areas, findings);
  // Without the control file every setting would be a finding of its own.
  if (!control.opened) {
    order_findings(findings);
    return findings;
  }
  check_settings(config, control, areas, findings);
  // The news server's lines: each one it would pass over, and passwords in
  // a file others may read.
  NntpSettings nntp;
  for (const std::string& line : config.nntp_lines) {
    if (std::optional<std::string> problem = apply_nntp_line(nntp, line)) {
      // Only the line's first two words: a user line holds a password.
      const std::vector<std::string_view> words = split_words(line);
      findings.push_back(Finding{control.name, 0,
                                 "the line 'nntp " + (words.size() > 1 ? shown_name(words[1]) : "") +
                                     " ...' is passed over: " + *problem});
    }
  }
  if (!nntp.users.empty() && host::readable_by_others(control.name)) {
    findings.push_back(Finding{control.name, 0,
                               "holds the passwords of 'nntp user' lines and others may read it: chmod o-r it"});
  }

  // A damaged serial file stops every post: said here with the rest.  (A
  // serial file not there yet is none: the first post makes it.)
  const std::string serials = msgid_serial_path(config.home_dir);
  if (std::optional<std::string> problem = msgid_serial_problem(serials)) {
    findings.push_back(Finding{serials, 0, *problem + ": mirlet post and areafix stop with exit code 38"});
  }

  // Two spellings of a base file stop every run before it writes anything.
  if (host::path_kind(config.hudson) == host::PathKind::directory) {
    if (std::optional<std::string> both = base_spelling_conflict(config.hudson)) {
      findings.push_back(setting_finding(
          control, "hudson", "the message base directory holds both " + *both + ": every run stops with exit code 5"));
    }
  }
  // A journal an interrupted run left is the next run's to finish; one that
  // fails its checks stops every run, and is said here as it is.
  if (host::path_kind(config.hudson) == host::PathKind::directory) {
    struct JournalCheck {
      std::string path;
      std::optional<std::string> problem;
    };
    const JournalCheck journals[] = {
        {unpack_journal_path(config), unpack_journal_problem(config)},
        {config.hudson + "SCAN.JNL", scan_journal_problem(config)},
        {config.hudson + "NETMAIL.JNL", netmail_journal_problem(config)},
        {config.hudson + "PACK.JNL", pack_journal_problem(config.hudson)},
        {toss_journal_path(config), toss_journal_problem(config)},
    };
    bool any_journal = false;
    for (const JournalCheck& journal : journals) {
      if (journal_exists(journal.path)) any_journal = true;
      if (!journal.problem) continue;
      findings.push_back(Finding{journal.path, 0,
                                 "the journal is damaged: " + *journal.problem + "; every run stops with exit code 36"});
    }
    // With no interrupted run to finish, the base's summaries should agree
    // with every header.  A run checks them only as far as that is cheap;
    // what only the headers show is found here, and the pack, which checks
    // every header, repairs it.
    if (!any_journal) {
      for (const std::string& problem : base_header_problems(config.hudson, config.wait_seconds)) {
        findings.push_back(Finding{config.hudson.empty() ? "the message base" : config.hudson, 0,
                                   problem + "; 'mirlet pack' repairs it", !config.hudson.empty()});
      }
    }
  }
  order_findings(findings);
  return findings;
}

void run_check(RunConfig& config) {
  // Each file as a run finds it: here, else in the home directory.
  const auto where = [&config](const std::string& name) {
    const std::string upper = host::upper_case(name);
    std::string opened = upper;
    open_point_file(config, upper, &opened);
    return shown_path(opened);
  };
  console_print("\n  Checking control file (%s) and areas file (%s) ...\n", where(config.control_file).c_str(),
                where(config.areas_file).c_str());
  const std::vector<Finding> findings = check_point(config);
  for (const Finding& finding : findings) console_print("%s\n", finding_line(finding).c_str());
  if (!findings.empty()) {
    // The findings say what is wrong and where; the last probe that failed
    // is not why the check ends, so its file is not named once more.
    host::restore_last_failure(host::FailureRecord{});
    fatal_error(FatalError::check_findings);
  }
  console_print("  No problems found\n");
}
