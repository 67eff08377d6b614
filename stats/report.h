// The MIRSTAT report: one table of per-area inbound and outbound traffic from
// the history file, in code page 437 (its box characters included).  Once a
// record counts duplicates the inbound part has a column for them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/history_record.h"

// The history file's path: MIRLET.HIS in the home directory that the
// environment entry named MIRLET (in any case) gives, else in the current
// directory.
std::string mirstat_history_path(const std::vector<std::string>& env);

// Days from a record's creation to today, as MIRSTAT counts them: every year
// between the record's year and this one counts 366 days.  The rates divide
// by one day more: the day the record was made counts whole.
int report_days(const HistoryRecord& record, int today_day_of_year, int today_year);

// The whole report for `records` on the day `today_day_of_year` of
// `today_year`, as code page 437 bytes with LF line ends.
std::string format_report(const std::vector<HistoryRecord>& records, int today_day_of_year, int today_year);

// `text` in code page 437 turned into UTF-8.
std::string cp437_to_utf8(std::string_view text);

// The text that answers "--help" or "--version" among `args` (the first one
// counts, each asked for exactly so), or none when neither is asked for.
std::optional<std::string> mirstat_request_text(const std::vector<std::string>& args);

// The character set the report is printed in.
enum class ReportCharset { utf8, cp437 };

// The character set `--charset <set>` or `--charset=<set>` among `args` asks
// for (utf-8 or cp437, in any case; the last one counts), or none when none
// is asked for; none at all (the outer optional) for one it does not know or
// a --charset without its value.
std::optional<std::optional<ReportCharset>> mirstat_charset(const std::vector<std::string>& args);

// The program, given its arguments (without the program name) and the
// environment `env`: with --help or --version, prints its text and returns
// 0; otherwise (other arguments are passed over) reads the history file
// named by the environment, prints the report on standard output (in UTF-8
// when --charset or else the locale says so) and returns the exit code: 0,
// 1 when the history cannot be read, 64 for a --charset it does not know.
int mirstat_entry(const std::vector<std::string>& args, const std::vector<std::string>& env);
