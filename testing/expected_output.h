// What the programs print at the start of every run and for a command line
// they do not take, as the tests of the run driver and of the program itself
// expect it, written out once.
#pragma once

namespace testing_support {

inline constexpr char kBanner[] = "Mirlet 1.00/b\n";
inline constexpr char kUsage[] =
    "\nUsage: mirlet <toss|scan|pack|check> [-cshtieq] [-d<kb>] [-f<areas>]\n"
    "              [-a<config>] [-l<log>] [-k<days>] [-m<count>]\n"
    "       mirlet post --area=<tag>|--netmail=<address> --subject=<text>\n"
    "              [--to=<name>] [--from=<name>] [--text=<text>|--file=<file>]\n"
    "       mirlet areafix [--password=<text>] <request>...\n"
    "       mirlet nntp [--inetd]\n"
    "       mirlet --help | --version\n";

}  // namespace testing_support
