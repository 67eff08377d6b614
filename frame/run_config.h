// RunConfig: the settings of one run of MIRLET.
//
// Filled in three stages (the environment, the command line, the control
// file), completed by address resolution, and from then on only read.  Every
// part of MIRLET reads its settings from here.  Directory settings are DOS-form
// prefixes, upper case and ending in "\", or empty when not configured.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "version.h"

// How many keys of stored messages the duplicate check keeps unless the
// control file says otherwise: some months of a busy point's echomail, 640
// KB on disk and a table of 1 MiB in memory.
inline constexpr int kDefaultDupesCount = 80000;
inline constexpr int kMaxDupesCount = 10000000;

enum class Command { none, toss, scan, pack, check, post, areafix };

// The character set of the messages the point's user writes (mirlet post).
enum class Charset {
  cp437,   // the IBM PC set: what a message without a CHRS kludge is taken to be in
  latin1,  // ISO 8859-1
};

// A `keep` line of the control file: how much of an area a pack keeps (0
// is no limit).  The tag "*" stands for every area without a line of its own.
struct KeepLine {
  std::string tag;
  int days = 0;   // the messages of the last `days` days
  int count = 0;  // at most the newest `count` messages
};

// How bundles are handed to the mailer: file-attach messages, or the flow
// files of a Binkley-style outbound (binkd).
enum class MailerMode { attach, bso };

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
  bool quiet = false;                       // -q: only warnings and errors on the console
  bool use_echomail_bbs = true;             // -e clears it
  std::optional<int> keep_days;             // -k: a pack keeps the last N days of each area
  std::optional<int> keep_count;            // -m: a pack keeps at most N messages of each area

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
  std::string password;    // at most 8 characters, as the packet field holds
  bool password_set = false;
  std::string fakenet;
  bool fakenet_set = false;
  bool history = false;
  std::string logfile;     // upper case; the log is open once this is set
  std::string tear_text = std::string(" Mirlet ") + kVersion + "\r";
  bool tearline_set = false;
  MailerMode mailer = MailerMode::attach;  // `mailer attach` or `mailer bso`
  std::vector<KeepLine> keep_lines;        // in file order
  bool autopack = false;                   // a toss packs a nearly full base first
  // Echomail of an area not carried adds the area to the areas file, with
  // the first free board, instead of going to the netmail folder.
  bool autoadd = false;
  // The duplicate check of the toss: `dupes off` turns it off, `dupes
  // COUNT` sets how many keys of messages stored it keeps.
  bool dupes = true;
  int dupes_count = kDefaultDupesCount;
  // `dupes board N`: duplicates are stored in board N (1..200) instead of
  // being passed over.
  std::optional<int> dupes_board;
  // What the messages the user writes (mirlet post, mirlet areafix) take
  // unless the command line says otherwise: the sender's name (`sysop`),
  // the text of the origin line (`origin`), the character set (`charset`),
  // and the name and password of the boss's area manager (`areafix`).
  std::string sysop;
  std::string origin;
  Charset charset = Charset::cp437;
  std::string areafix_name = "AreaFix";
  std::string areafix_password;
  // The `nntp` lines, whole and in file order: the news server reads its
  // settings from them (nntp/settings.h).
  std::vector<std::string> nntp_lines;

  // Derived during the run.
  std::string history_path;
  std::string areas_path;    // the areas file as it was opened
  std::string control_path;  // the control file as it was opened
  // How long the run waits for another run's lock, or for a mailer's busy
  // flag (environment MIRLET_LOCK_WAIT, in seconds).
  double wait_seconds = 60;
  int area_count = 0;
};

// The bundle formats an unpacker program unpacks (all but ZIP, which MIRLET
// reads itself): the word of each in an unpack line, and its setting.
struct UnpackFormat {
  const char* word;                 // "arc", as unpack lines and messages name it
  std::string RunConfig::*command;  // the unpacker's command line
};
inline constexpr UnpackFormat kUnpackFormats[] = {{"arc", &RunConfig::unpack_arc},
                                                  {"arj", &RunConfig::unpack_arj},
                                                  {"lha", &RunConfig::unpack_lha},
                                                  {"rar", &RunConfig::unpack_rar},
                                                  {"zoo", &RunConfig::unpack_zoo}};

// The configured packet password, or none when the control file gives none.
inline std::optional<std::string> configured_password(const RunConfig& config) {
  return config.password_set ? std::optional<std::string>(config.password) : std::nullopt;
}
