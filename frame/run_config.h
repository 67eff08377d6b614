// RunConfig: the settings of one run of MIRLET.
//
// Filled in three stages (the environment, the command line, the control
// file), completed by address resolution, and from then on only read.  Every
// part of MIRLET reads its settings from here.  Directory settings are DOS-form
// prefixes, upper case and ending in "\", or empty when not configured.
#pragma once

#include <optional>
#include <string>

#include "version.h"


enum class Command { none, toss, scan };

struct RunConfig {
  // From the environment and the command line.
  std::optional<std::string> home_dir;    // environment entry MIRLET
  Command command = Command::none;        // the command word
  std::string control_file = "mirlet.ctl";  // -a
  std::string areas_file = "areas.bbs";     // -f
  std::string tossed_log = "tossed.log";    // -l
  bool write_tossed_log = false;            // -l
  std::string min_free_kb;                  // -d, read as a signed 32-bit number
  bool check_free_space = false;            // -d
  bool crash_attach = false;                // -c
  bool hold_attach = false;                 // -h
  bool strip_seen_by = false;               // -s
  bool skip_netmail_import = false;         // -i
  bool tear_option = false;                 // -t
  bool use_echomail_bbs = true;             // -e clears it

  // From the control file, each named after its keyword.
  std::string hudson;
  std::string netmail;
  std::string inbound;
  std::string outbound;
  std::string compress_program;
  std::string compress_command;
  // unpack FORMAT TEMPLATE: the command line of the unpacker of inbound
  // bundles of each format but ZIP (which MIRLET reads itself); empty when
  // none is set.
  std::string unpack_arc;
  std::string unpack_arj;
  std::string unpack_lha;
  std::string unpack_rar;
  std::string unpack_zoo;
  std::string address;     // after address resolution: the fakenet text when one is given
  std::string bossnode;
  std::string password;    // at most 7 characters
  bool password_set = false;
  std::string fakenet;
  bool fakenet_set = false;
  bool history = false;
  std::string logfile;     // upper case; the log is open once this is set
  std::string tear_text = std::string(" Mirlet ") + kVersion + "\r";
  bool tearline_set = false;

  // Derived during the run.
  std::string history_path;
  int area_count = 0;
};

// The configured packet password, or none when the control file gives none.
inline std::optional<std::string> configured_password(const RunConfig& config) {
  return config.password_set ? std::optional<std::string>(config.password) : std::nullopt;
}
