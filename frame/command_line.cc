/*
 * Turns the words of the command line into settings of a RunConfig and prints the help, version,
 * banner and usage texts. Arguments are applied from left to right, options through apply_option
 * and command words directly, so a later one overrides an earlier one. A false result means that
 * the usage text is due; the two exit functions print it and end the run. Requests for help or the
 * version are recognised by a separate function that compares the arguments as given, and a caller
 * has to ask it before applying them.
 */
#include "frame/command_line.h"

#include "frame/console.h"
#include "frame/fatal.h"
#include "frame/run_config.h"
#include "frame/text.h"
#include "host/ascii.h"

namespace {

// Applies one option (the argument already in lower case).  False for an
// option letter that is not in the table.
bool apply_option(RunConfig& config, const std::string& arg) {
  // A lone "-" or "/" gets the NUL letter, which matches no case and so ends as an unknown option.
  const char letter = arg.size() > 1 ? arg[1] : '\0';
  // The value is whatever follows the letter directly, so "-d500" gives "500". Flag options do not
  // look at it: "-cs" sets the same as "-c", and the "s" is not taken as a second option.
  const std::string value = arg.size() > 2 ? arg.substr(2) : std::string();
  switch (letter) {
    // An empty value is stored too: "-a" alone replaces the default control file name with an
    // empty one.
    case 'a': config.control_file = value; break;
    case 'c': config.crash_attach = true; break;
    case 'd':
      config.check_free_space = true;
      // Kept as text and not checked here; "-d" alone turns the check on with an empty amount.
      config.min_free_kb = value;
      break;
    // Unlike the other flags, this one clears its setting instead of setting it.
    case 'e': config.use_echomail_bbs = false; break;
    case 'f': config.areas_file = value; break;
    case 'h': config.hold_attach = true; break;
    case 'i': config.skip_netmail_import = true; break;
    case 'k':
      // The result is stored before it is tested, so a refused value such as "30days" leaves
      // keep_days empty, even if an earlier -k had set it. "-k0" is accepted and differs from no
      // limit given.
      config.keep_days = whole_number(value);
      return config.keep_days.has_value();
    case 'm':
      config.keep_count = whole_number(value);
      return config.keep_count.has_value();
    case 'l':
      config.write_tossed_log = true;
      // An empty name could never be created; keep the default list name.
      if (!value.empty()) config.tossed_log = value;
      break;
    case 's': config.strip_seen_by = true; break;
    case 't': config.tear_option = true; break;
    case 'q': config.quiet = true; break;
    default: return false;
  }
  return true;
}

}  // namespace

// On false the settings made by earlier arguments remain in `config`, so it is then only partly
// filled.
bool apply_arguments(RunConfig& config, const std::vector<std::string>& args) {
  for (const std::string& raw : args) {
    // The whole argument is folded, values included: "-aC:\Fido\Point.Ctl" stores
    // "c:\fido\point.ctl". The comparisons and the switch on the letter rely on lower case.
    const std::string arg = host::lower_case(raw);
    // An empty argument is no option and matches no command word, so it ends in the refusal below.
    if (!arg.empty() && (arg[0] == '-' || arg[0] == '/')) {
      if (!apply_option(config, arg)) return false;
    } else if (arg == "toss") {
      config.command = Command::toss;
    } else if (arg == "scan") {
      config.command = Command::scan;
    } else if (arg == "pack") {
      config.command = Command::pack;
    } else if (arg == "check") {
      config.command = Command::check;
    } else {
      // A word MIRLET does not know (a typo of a command word) is an
      // error, never passed over: a mailer would log the run as a success.
      return false;
    }
  }
  return true;
}

// Letter case counts here, and the first match decides: "--version --help" asks for the version.
// In apply_arguments "--help" would be an option with the letter "-", which is refused.
std::optional<InfoRequest> info_request(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--help") return InfoRequest::help;
    if (arg == "--version") return InfoRequest::version;
  }
  return std::nullopt;
}

void print_help() {
  // The text itself is the format string, so a percent sign has to be doubled: "%%LIST" is printed
  // as "%LIST". A single one would be read as the start of a conversion.
  console_print(
      "Usage: mirlet <command> [options]\n"
      "       mirlet --help | --version\n"
      "\n"
      "The mail processor of a FidoNet point: tosses the packets of the boss node\n"
      "into a Hudson message base and a *.MSG netmail folder, and sends the point's\n"
      "own mail.\n"
      "\n"
      "Commands:\n"
      "  toss       unpack the inbound bundles and toss their packets\n"
      "  scan       send the point's new echomail (and netmail, with mailer bso)\n"
      "  pack       purge, renumber and compact the message base (keep lines, -k, -m)\n"
      "  check      check the control file and the areas file, changing nothing\n"
      "  post       write the user's echomail (--area) or netmail (--netmail)\n"
      "  areafix    write a request (+AREA, -AREA, %%LIST ...) to the boss's AreaFix\n"
      "  nntp       serve the base to newsreaders (NNTP; --inetd: one on stdin/stdout)\n"
      "\n"
      "Options (- or /, in any case; a value follows its letter directly):\n"
      "  -a<file>   control file instead of mirlet.ctl\n"
      "  -f<file>   areas file instead of areas.bbs\n"
      "  -l[<file>] after a toss of packets, list the areas tossed to (tossed.log)\n"
      "  -d<kb>     stop (exit code 18) when the disk has less than <kb> KiB free\n"
      "  -c         the attach message or flow file of a new bundle is Crash\n"
      "  -h         the attach message or flow file of a new bundle is Hold\n"
      "  -s         when tossing, cut echomail at the SEEN-BY lines after the tear line\n"
      "  -i         do not look for stray echomail in the netmail folder before tossing\n"
      "  -t         write MIRLET's tear line into outbound echomail\n"
      "  -e         scan the whole base instead of the messages listed in ECHOMAIL.BBS\n"
      "  -q         quiet: only warnings and errors on the console (the log is as full)\n"
      "  -k<days>   a pack keeps the last <days> days of an area without a keep line\n"
      "  -m<count>  a pack keeps the newest <count> messages of an area without one\n"
      "\n"
      "Options of post and areafix (long, as given; a value after = or a blank):\n"
      "  --area=<tag> --netmail=<address> --to=<name> --from=<name> --subject=<text>\n"
      "  --text=<text> --file=<file> (else standard input) --reply=<msgid>\n"
      "  --origin=<text> --charset=cp437|latin-1 --crash --hold --kill-sent\n"
      "  --attach=<file> (netmail) --scan (scan at once) --config=<file>\n"
      "  --areas=<file> --quiet; areafix: --password=<text> --list --query\n"
      "  --unlinked --help (each a request line: %%LIST, %%QUERY ...)\n"
      "\n"
      "  --help     show this help and exit\n"
      "  --version  show the version and exit\n"
      "\n"
      "Environment:\n"
      "  MIRLET            the home directory: control file, areas file, history, lock\n"
      "  MIRLET_LOCK_WAIT  seconds to wait for another run's lock or the base's (60)\n"
      "  DOS_DRIVE_X       the directory that the drive letter X: stands for\n"
      "  DOS_NAME_CASE     'upper': create files with upper-case names\n"
      "\n"
      "Exit status: 0 on a normal end, else the number of the fatal error; 34 when\n"
      "'mirlet check' found problems.  See mirlet(1) and mirlet.ctl(5).\n");
}

void print_version() { console_print("mirlet %s (package %s)\n", kVersion, kPackageVersion); }

void print_banner() { console_print("Mirlet %s\n", kVersion); }

namespace {

// Shared by both exits, which pass it as an argument to "%s"; percent signs in it would therefore
// need no doubling, unlike in the help text.
constexpr const char* kUsage =
    "\nUsage: mirlet <toss|scan|pack|check> [-cshtieq] [-d<kb>] [-f<areas>]\n"
    "              [-a<config>] [-l<log>] [-k<days>] [-m<count>]\n"
    "       mirlet post --area=<tag>|--netmail=<address> --subject=<text>\n"
    "              [--to=<name>] [--from=<name>] [--text=<text>|--file=<file>]\n"
    "       mirlet areafix [--password=<text>] <request>...\n"
    "       mirlet nntp [--inetd]\n"
    "       mirlet --help | --version\n";

}  // namespace

// Differs from usage_error_exit in the stream and the exit code, so that a caller such as a script
// can tell a bare call from a mistyped one. end_run must not return, as both functions are
// declared noreturn.
void usage_exit() {
  console_print("%s", kUsage);
  end_run(0);
}

void usage_error_exit() {
  console_error("%s", kUsage);
  end_run(kUsageExitCode);
}
