// The command line of MIRLET.
//
//   mirlet <toss|scan|pack|check> [-cshtieq] [-d<kb>] [-f<areas>] [-a<config>]
//          [-l<log>] [-k<days>] [-m<count>]
//   mirlet post ... | mirlet areafix ...   (app/post_command.h)
//   mirlet --help | --version
//
// Every argument is folded to lower case first.  An argument beginning with
// "-" or "/" is an option, told by its second character; -a, -d, -f, -l, -k
// and -m take the rest of the argument as their value, the flag options
// ignore it.  Any other argument is a command word: "toss", "scan", "pack" or
// "check" sets the mode (the last one wins); another word is an error.
//
// "--help" and "--version", exactly so, are the requests every program of a
// Linux system answers; they stand apart from the rules above and from a
// run.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct RunConfig;

// Applies the arguments to `config`.  False when the usage text is due: an
// unknown option letter, a lone "-" or "/", or a word that is none of the
// four command words.  (No command word at all leaves the mode none.)
bool apply_arguments(RunConfig& config, const std::vector<std::string>& args);

// What the Linux conventions ask of a program apart from a run.
enum class InfoRequest { help, version };

// The first "--help" or "--version" among the arguments, or none.
std::optional<InfoRequest> info_request(const std::vector<std::string>& args);

// Prints the help on standard output: the usage, a line per command and
// option, the environment and the exit status.
void print_help();

// Prints the program name and version on standard output.
void print_version();

// Prints the banner line: the program name and version.
void print_banner();

// The exit code of a command line MIRLET does not understand (EX_USAGE).
inline constexpr int kUsageExitCode = 64;

// Prints the usage text on standard output and ends the run with exit code
// 0: what `mirlet` alone does.
[[noreturn]] void usage_exit();

// Prints the usage text on standard error and ends the run with exit code
// 64: a command word or option MIRLET does not know, or no command word.
[[noreturn]] void usage_error_exit();
