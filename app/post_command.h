// The commands that write a message of the point's user: `mirlet post`
// (echomail to an area, or netmail to an address) and `mirlet areafix` (a
// request to the boss's area manager).
//
//   mirlet post --area=TAG | --netmail=ADDRESS  [--from=NAME] [--to=NAME]
//               --subject=TEXT [--text=TEXT | --file=FILE] [--reply=MSGID]
//               [--origin=TEXT] [--charset=cp437|latin-1]
//               [--crash] [--hold] [--kill-sent] [-a<config>] [-f<areas>] [-q]
//   mirlet areafix [--password=TEXT] [--to=NAME] [options as above] REQUEST...
//
// The long options are the command's own, each "--name=value" or "--name
// value" (a value apart that begins with "--" is taken for the next
// option), in the case given (their values are names and texts); the
// one-letter options -a, -f and -q keep the meaning they have for every
// command.  Without --text and --file the body is read from standard input
// (--file=- too).  Texts are UTF-8 and are written in the message's
// character set (compose/charset.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "compose/post.h"

struct RunConfig;
struct RunState;

// What the command line of post or areafix asks; the settings left out are
// taken from the control file once it is read.
struct ComposeCommand {
  PostRequest request;  // the area, the subject, the reply and the attributes as given
  std::string netmail_address;              // --netmail, as written
  std::optional<std::string> from_name;     // --from
  std::optional<std::string> to_name;       // --to
  std::optional<std::string> origin;        // --origin
  std::optional<std::string> password;      // --password (areafix)
  std::optional<Charset> charset;           // --charset
  std::optional<std::string> text;          // --text
  std::optional<std::string> file;          // --file ("-": standard input)
  std::vector<std::string> areafix_lines;   // the requests of an areafix
};

// True when the first argument is "post" or "areafix", in any case: the
// arguments then follow the rules above, not those of the other commands.
bool is_compose_command(const std::vector<std::string>& args);

// Reads the arguments of post or areafix into `config` (the command, -a, -f,
// -q) and the command it returns.  None, with `problem` saying what is
// wrong for a usage error: an unknown option, one without its value, an
// address that does not read as one, post without --area or --netmail (or
// with both) or without --subject, echomail with a netmail attribute,
// areafix without a request or with a body or subject of its own.
std::optional<ComposeCommand> parse_compose_arguments(RunConfig& config, const std::vector<std::string>& args,
                                                      std::string& problem);

// Writes the message of `command`, the run's settings read: the names, the
// origin, the character set and the areafix password left out come from the
// control file, the body from --text, --file or standard input.  Prints and
// logs what was written.  A request that cannot be written as it stands (an
// area not carried, no sender's name, no areafix password, a body file that
// cannot be read) ends the run with exit code 64 and a line that says why.
void run_compose_command(RunState& run, const ComposeCommand& command);
