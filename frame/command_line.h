// The command line of MIRLET.
//
//   MIRLET <toss|scan> [-cshtie] [-d<kb>] [-f<areas>] [-a<config>] [-l<log>]
//
// Every argument is folded to lower case first.  An argument beginning with
// "-" or "/" is an option, told by its second character; -a, -d, -f and -l
// take the rest of the argument as their value, the flag options ignore it.
// Any other argument is a command word: "toss" or "scan" sets the mode (the
// last one wins); another word is an error while no mode is set and ignored
// after.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct RunConfig;

// Applies the arguments to `config`.  False when the usage text is due: an
// unknown option letter, a lone "-" or "/", or a first command word that is
// neither "toss" nor "scan".  (No command word at all leaves the mode none.)
bool apply_arguments(RunConfig& config, const std::vector<std::string>& args);

// Prints the banner line: the program name and version.
void print_banner();

// Prints the usage text and ends the run with exit code 0.
[[noreturn]] void usage_exit();
