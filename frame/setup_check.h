// The set-up check of `mirlet check`: the mistakes of a point's control file,
// areas file and directories, found before a run trips over them.
//
// Each part reads what a run reads, the way the run reads it (the same files,
// found the same way, the same line rules), and changes nothing: no log is
// opened, nothing is printed, no file is created.  What it finds is a
// Finding, one line of the report.  The check of the message base's files
// needs the base itself and is made above this layer.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "frame/areas.h"

struct RunConfig;

// One problem: where it is and what is wrong (and what a run makes of it).
struct Finding {
  std::string place;  // the file (as opened) or the environment variable
  int line = 0;       // the line of the file; 0 for the file as a whole
  std::string text;
  bool file = true;   // the place is a path (shown as shown_path shows it)
};

// The report line of `finding`: "place:line: text", or "place: text"; a
// place that is a file shown by the host path it names.
std::string finding_line(const Finding& finding);

// `findings` in the order of a report: the findings of each place together,
// places in the order they first appear, and by line within a place.
void order_findings(std::vector<Finding>& findings);

// `line`, read whole, cut as the text reader (host/text_file.h) cuts it when
// its pieces are `max` long: full pieces, then the rest, which is empty when
// the line fills its last piece.  The check reads lines whole so that it can
// tell of a long line, and then sees the pieces a run sees.
std::vector<std::string_view> line_pieces(std::string_view line, std::size_t max);

// What the check of the control file learned besides its findings.
struct ControlCheck {
  bool opened = false;
  std::string name;  // the path it was read under, else the name looked for
  // The last line that set each keyword (for unpack, "unpack FORMAT").
  std::map<std::string, int, std::less<>> lines;
  std::vector<int> keep_lines;  // the line of each of config.keep_lines
};

// A finding about the setting `key`, pointing at the line of the control
// file that made it, or at the file alone when no line did.
Finding setting_finding(const ControlCheck& control, std::string_view key, std::string text);

// Reads the control file `name` (upper case) from where read_control_file
// finds it and applies its lines to `config` as a run does
// (read_control_setting, in pieces of kControlLineMax).  Adds a finding for
// each line that does not take effect as written: an unknown keyword, a
// keyword without its value, a keep, mailer or unpack line that does not read
// so, a password or tear text cut to its field, a line a run reads in
// pieces; and one when the file cannot be opened.
ControlCheck check_control_file(RunConfig& config, const std::string& name, std::vector<Finding>& findings);

// Reads the areas file `name` (upper case) from where read_areas_file finds
// it into `table`, as a run does.  Adds a finding for a file that cannot be
// opened or holds no area, a line that is neither a comment nor an area line
// (but for a first line "origin ! sysop", the traditional head of the file),
// a board word that does not read as written, a board outside the message
// base, an area tag cut to its field, and a board or area tag given twice.
void check_areas_file(const RunConfig& config, const std::string& name, AreaTable& table,
                      std::vector<Finding>& findings);

// Checks what the settings name: the addresses; that the base, netmail,
// inbound and outbound directories exist and may be written; that the
// archiver and the unpackers are found and their command lines hold their
// placeholders; that the log may be appended to; that a BSO outbound is the
// one of the boss's zone; that each keep line's area is carried; and that the
// home directory (where a run takes its lock) may be written.
void check_settings(const RunConfig& config, const ControlCheck& control, const AreaTable& areas,
                    std::vector<Finding>& findings);
