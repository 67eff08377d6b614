// The control file: the point's configuration.
//
// A text file of lines.  A line beginning with ";" is a comment; any other line
// is a keyword and a value, its first two words (keywords in any case; unknown
// keywords and lines without a word are passed over).  Lines longer than 126
// characters are read in pieces of 126, each piece a line of its own.  Lines
// are applied in file order, so a later line overrides an earlier one.
//
//   hudson DIR     message base directory        } each stored upper case with
//   netmail DIR    netmail folder                } "\" appended
//   inbound DIR    inbound packets               }
//   outbound DIR   outbound packets and bundles  }
//   compress PROGRAM TEMPLATE...   the archiver and its whole command line
//   unpack FORMAT TEMPLATE...      the unpacker of bundles of FORMAT (arc, arj,
//                                  lha, rar or zoo, in any case)
//   address ADDR   bossnode ADDR   fakenet ADDR  addresses, as written
//   password TEXT  packet password, first 8 characters (the packet field holds 8)
//   history        keep the traffic history
//   logfile FILE   open FILE (upper case) for appending as the log
//   tearline TEXT...  tear text of outbound echomail, at most 30 characters
//   mailer attach|bso  how bundles are handed to the mailer (attach messages,
//                  the default, or the flow files of a BSO mailer)
//   keep TAG|* DAYS [COUNT]  how much of the area (of every area without a
//                  line of its own) a pack keeps: the last DAYS days, at most
//                  COUNT messages; 0 is no limit.  A line that does not read
//                  so is passed over with a warning.
//   autopack       a toss packs the base first when it is nearly full
//   autoadd        echomail of an area not carried adds the area
//   sysop NAME...  the sender's name of the messages the user writes
//   origin TEXT... the text of their origin line
//   charset SET    their character set: cp437 (the default) or latin-1
//   areafix [NAME] PASSWORD  the name (default AreaFix) and the password of
//                  the boss's area manager; a line of more words is passed over
//   nntp WHAT VALUE...  a setting of the news server, kept whole for it
//                  (listen, user, charset, connections, timeout)
//
// A keyword that needs a value but stands alone on its line is passed over.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/run_config.h"

// The longest line read as one piece.
inline constexpr std::size_t kControlLineMax = 126;

// The longest tear text, its leading blank included, before the CR.
inline constexpr std::size_t kTearTextMax = 30;

// The longest password kept.
inline constexpr std::size_t kPasswordMax = 8;

// What became of one line of the control file.  Every outcome but `applied`
// and `comment` leaves the settings as they were (an unknown mailer form
// keeps the one set before), except `cut`, which keeps the value's head.
enum class LineOutcome {
  applied,                  // the keyword took effect as written
  comment,                  // a comment, or a line without a word
  cut,                      // took effect, its value cut to its field (password, tearline)
  unknown_keyword,          // no keyword of the control file: passed over
  missing_value,            // a keyword that needs a value stands alone: passed over
  malformed_keep,           // a keep line that does not read so: passed over
  unknown_mailer,           // mailer neither attach nor bso
  unknown_unpack_format,    // unpack of a format other than arc, arj, lha, rar, zoo
  missing_unpack_template,  // unpack FORMAT without a command line: passed over
  malformed_dupes,          // dupes neither off, a count of 1 to 10000000 nor board 1..200: passed over
  unknown_charset,          // charset neither cp437 nor latin-1: passed over
  malformed_areafix,        // areafix with more than a name and a password: passed over
};

// The outcome of one line and its keyword (lower case; empty for a comment).
struct ControlLineRead {
  std::string keyword;
  LineOutcome outcome = LineOutcome::comment;
};

// The character set a name gives, in any case: "cp437" or "ibmpc";
// "latin-1", "latin1" or "iso-8859-1".  None for another name.
std::optional<Charset> charset_named(std::string_view name);

// Applies one line of the control file to `config` quietly: it prints,
// opens and logs nothing (a `logfile` line only sets config.logfile), and
// says what became of the line.  apply_control_line adds what a run does
// besides; `mirlet check` uses this alone.
ControlLineRead read_control_setting(RunConfig& config, std::string_view line);

// Completes the directories the control file left out: without a `hudson`
// line the base is in the home directory (environment entry MIRLET), or,
// without one, in the current directory.  read_control_file calls it.
void apply_directory_defaults(RunConfig& config);

// Applies one line of the control file to `config` as a run does.  A `logfile`
// line opens the log and writes its header; a log that cannot be opened is
// fatal error 22.  A keep line that does not read so is reported in the log
// and, in a line of its own, on standard error: at once, or, with
// `warnings`, added to them for the caller to print when its progress line
// is done.
void apply_control_line(RunConfig& config, std::string_view line, std::vector<std::string>* warnings = nullptr);

// Reads the control file `name` (already upper case), or, when it cannot be
// opened and a home directory is set, the file of that name in the home
// directory.  Prints the progress line "Reading control file (NAME) ..." that
// ends with the own address (and the fakenet's numbers when one is given).
// False when no file could be opened.  A `logfile` line naming a log that
// cannot be opened ends the run (fatal error 22).
bool read_control_file(RunConfig& config, const std::string& name);
