/*
 * Turns the records of the history file into a fixed-width traffic table and runs the command that
 * prints it. mirstat_entry answers help and version first, then checks the character set, and
 * opens the history after both, so a refused request does not touch the file. The bytes read pass
 * through decode_history_file to format_report, which settles the column widths before it writes a
 * line and calls row for each record. The table stays in code page 437, one byte per character,
 * until it is printed, because its padding counts bytes; cp437_to_utf8 converts the finished text.
 */
#include "stats/report.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "host/ascii.h"
#include "host/clock.h"
#include "host/console.h"
#include "host/cp437.h"
#include "host/env.h"
#include "host/error.h"
#include "host/file.h"
#include "host/path.h"
#include "host/utf8.h"
#include "version.h"

namespace {

// The box characters of code page 437.
constexpr char kTopLeft = '\xDA';
constexpr char kHorizontal = '\xC4';
constexpr char kTopTee = '\xC2';
constexpr char kTopRight = '\xBF';
constexpr char kVertical = '\xB3';
constexpr char kBottomLeft = '\xC0';
constexpr char kBottomTee = '\xC1';
constexpr char kBottomRight = '\xD9';

// Each width counts the cells between two corners or dividers: {25, 22, 22} gives 1 + 25 + 1 + 22
// + 1 + 22 + 1 = 73 bytes and the line end. With a single width, as in the footer box, `middle`
// goes unused.
std::string line(char left, char middle, char right, std::initializer_list<int> widths) {
  std::string out(1, left);
  bool first = true;
  for (int width : widths) {
    if (!first) out.push_back(middle);
    out.append(static_cast<std::size_t>(width), kHorizontal);
    first = false;
  }
  out.push_back(right);
  out.push_back('\n');
  return out;
}

// The field widths here and the header text in format_report must change together: the inbound
// part fills 48 columns, which puts its message count under "Msgs". The widths are minimums, so a
// count of five digits pushes the rest of its row to the right instead of being cut.
std::string row(const HistoryRecord& r, int today, int year, bool with_dupes) {
  std::string tag = history_tag(r).substr(0, 20);
  tag.resize(20, ' ');
  // A damaged file's control bytes would break the row (a line end) or
  // reach the terminal as commands; they show as '?'.
  for (char& c : tag) {
    // Without the cast, a platform with signed char would see the bytes from 0x80 up as negative
    // and turn valid code page 437 letters into '?'.
    if (static_cast<unsigned char>(c) < 0x20 || c == '\x7F') c = '?';
  }
  // The day the record was made counts as a whole day, so that the first
  // day's traffic has a rate too.  (A record dated after today, which only
  // a damaged file or a clock set back has, keeps its count as it is.)
  const int counted = report_days(r, today, year);
  // A count of 0 becomes 1 and a negative one stays negative, so the divisor is not 0.
  const float days = static_cast<float>(counted >= 0 ? counted + 1 : counted);
  auto per_day = [days](std::uint32_t messages) {
    const float m = static_cast<float>(messages);
    // The test for no messages also keeps the sign away: 0 divided by -4 days would print as
    // "-0.00".
    return (m != 0.0f && days != 0.0f) ? m / days : 0.0f;
  };
  char inbound[128];
  std::snprintf(inbound, sizeof inbound, "  %-3d %s  %4lu  %6.02f %7.1f", r.board, tag.c_str(),
                static_cast<unsigned long>(r.in_messages), static_cast<double>(per_day(r.in_messages)),
                r.in_bytes / 1024.0);
  char dupes[32] = "";
  if (with_dupes) std::snprintf(dupes, sizeof dupes, " %5lu", static_cast<unsigned long>(r.duplicates));
  char outbound[128];
  std::snprintf(outbound, sizeof outbound, "   %4lu  %6.02f %7.1f\n", static_cast<unsigned long>(r.out_messages),
                static_cast<double>(per_day(r.out_messages)), r.out_bytes / 1024.0);
  return std::string(inbound) + dupes + outbound;
}


}  // namespace

std::string mirstat_history_path(const std::vector<std::string>& env) {
  return history_file_path(host::env_entry_value(env, kHomeVariable));
}

// A start year after this one adds nothing, so the result can be negative. The difference is
// narrowed to 16 bits: 89 years of 366 days, 32574, still fit, while a count past 32767 wraps.
int report_days(const HistoryRecord& record, int today_day_of_year, int today_year) {
  int today = today_day_of_year;
  for (int y = record.start_year; y < today_year; ++y) today += 366;
  return static_cast<std::int16_t>(today - record.start_day);
}

std::string format_report(const std::vector<HistoryRecord>& records, int today_day_of_year, int today_year) {
  // The inbound part gains a column of duplicates once the toss has passed
  // any over; until then the report stands as it always did.
  bool with_dupes = false;
  // This needs a pass of its own, since the first line written already depends on the answer.
  for (const HistoryRecord& record : records) with_dupes = with_dupes || record.duplicates != 0;
  // The six extra cells are the space and five digits that row adds for the duplicates.
  const int inbound = with_dupes ? 28 : 22;
  // The 2 stands for the two inner dividers, which the footer box lacks. The sum is 71, or 77 with
  // duplicates, and makes both boxes equally wide.
  const int whole = 25 + inbound + 22 + 2;
  std::string out = with_dupes ? "  Area Info                 Inbound                      Outbound\n"
                               : "  Area Info                 Inbound                Outbound\n";
  out += line(kTopLeft, kTopTee, kTopRight, {25, inbound, 22});
  out += std::string(1, kVertical) + " #   Areatag             " + kVertical + " Msgs  PerDay   TotKB " +
         (with_dupes ? "Dupes " : "") + kVertical + " Msgs  PerDay   TotKB " + kVertical + "\n";
  out += line(kBottomLeft, kBottomTee, kBottomRight, {25, inbound, 22});
  for (const HistoryRecord& record : records) out += row(record, today_day_of_year, today_year, with_dupes);
  out += line(kTopLeft, kHorizontal, kTopRight, {whole});
  std::string name = std::string(" Mirlet ") + kVersion;
  // Pads the name to the box, or cuts a longer one, so that the right border stays in place.
  name.resize(static_cast<std::size_t>(whole), ' ');
  out += std::string(1, kVertical) + name + kVertical + "\n";
  out += line(kBottomLeft, kHorizontal, kBottomRight, {whole});
  return out;
}

std::string cp437_to_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // The table starts at byte 0x80, so 0xDA reads entry 0x5A. Lower bytes, line ends among them,
    // keep their value.
    host::append_utf8(out, byte < 0x80 ? byte : kCp437High[byte - 0x80]);
  }
  return out;
}

// Every argument is looked at, including one that follows --charset, so "--charset --help" prints
// the help.
std::optional<std::string> mirstat_request_text(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--help") {
      return std::string(
          "Usage: mirstat [--charset utf-8|cp437]\n"
          "       mirstat --help | --version\n"
          "\n"
          "Prints the traffic history that MIRLET keeps (MIRLET.HIS): per area the messages,\n"
          "messages per day and kilobytes, inbound and outbound, and the duplicates the\n"
          "toss passed over (a column shown once there are any).\n"
          "\n"
          "Options:\n"
          "  --charset utf-8|cp437  the character set of the table's box characters\n"
          "             (default: the locale's, UTF-8 or code page 437)\n"
          "  --help     show this help and exit\n"
          "  --version  show the version and exit\n"
          "\n"
          "Environment:\n"
          "  MIRLET     the home directory that holds MIRLET.HIS (else the current one)\n"
          "\n"
          "Exit status: 0; 1 when the history cannot be read; 64 for a --charset it does\n"
          "not know.  See mirstat(1).\n");
    }
    if (arg == "--version") return "mirstat " + std::string(kVersion) + " (package " + kPackageVersion + ")\n";
  }
  return std::nullopt;
}

// An empty outer value means a refused request; an outer value holding an empty inner one means
// that no set was asked for. Callers have to test the outer one first.
std::optional<std::optional<ReportCharset>> mirstat_charset(const std::vector<std::string>& args) {
  std::optional<ReportCharset> charset;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string value;
    if (args[i] == "--charset") {
      if (i + 1 == args.size()) return std::nullopt;
      // Steps over the value, so that the loop does not take it for an option.
      value = args[++i];
    } else if (args[i].starts_with("--charset=")) {
      value = args[i].substr(10);
    } else {
      continue;
    }
    const std::string lower = host::lower_case(value);
    if (lower == "utf-8" || lower == "utf8") {
      charset = ReportCharset::utf8;
    } else if (lower == "cp437" || lower == "ibm437") {
      charset = ReportCharset::cp437;
    } else {
      // An unknown or empty value ends the search at once, even if a valid --charset follows.
      return std::nullopt;
    }
  }
  return charset;
}

namespace {

// The history file's host path, in the letter case of the disk (a file not
// there as MIRLET would create it); when a directory on the way is missing,
// the home directory as the environment gives it and the file's name as
// MIRLET would create it, with "/".
std::string shown_history_path(const std::string& dos_path) {
  std::optional<std::string> host_path = host::host_path_of(dos_path);
  std::string shown;
  if (host_path) {
    shown = *host_path;
  } else {
    // For "/srv/fido\MIRLET.HIS" the separator is at 9 and the name starts at 10. The directory
    // part is kept as given and the name alone goes through created_name. A path without a
    // separator is all name.
    const std::size_t separator = dos_path.find_last_of("\\/");
    const std::size_t name = separator == std::string::npos ? 0 : separator + 1;
    shown = dos_path.substr(0, name) + host::created_name(std::string_view(dos_path).substr(name));
  }
  for (char& c : shown) {
    if (c == '\\') c = '/';
  }
  while (shown.starts_with("./")) shown.erase(0, 2);
  return shown;
}

}  // namespace

int mirstat_entry(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  if (std::optional<std::string> text = mirstat_request_text(args)) {
    host::write_stdout(*text);
    host::flush_console();
    return 0;
  }
  const std::optional<std::optional<ReportCharset>> asked = mirstat_charset(args);
  if (!asked) {
    host::write_stderr("mirstat: --charset takes utf-8 or cp437\nUsage: mirstat [--charset utf-8|cp437]\n");
    host::flush_console();
    return 64;
  }
  const std::string path = mirstat_history_path(env);
  std::optional<host::File> file = host::open_file(path, host::OpenMode::read);
  std::optional<std::vector<std::uint8_t>> bytes = file ? file->read_rest() : std::nullopt;
  // Reached both when the file cannot be opened and when reading it fails.
  if (!bytes) {
    // The reason, then the file as the user finds it on this machine.
    const std::string reason = host::last_error_text();
    host::write_stderr("\n  Error reading history file: " + reason + "\n  " + shown_history_path(path) + ": " +
                       reason + "\n");
    return 1;
  }
  const std::int64_t now = host::now_seconds();
  const host::LocalTime today = host::local_time(now);
  const std::string report = format_report(decode_history_file(*bytes), today.yday, today.year);
  // The locale is asked even when --charset gave a set, as value_or evaluates its argument first;
  // the answer then goes unused.
  const ReportCharset charset =
      asked->value_or(host::locale_is_utf8() ? ReportCharset::utf8 : ReportCharset::cp437);
  host::write_stdout(charset == ReportCharset::utf8 ? cp437_to_utf8(report) : report);
  host::flush_console();
  return 0;
}
