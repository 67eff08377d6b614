// MIRSTAT: the traffic report over the history file of MIRLET.
#include <new>
#include <string>
#include <vector>

#include "host/console.h"
#include "host/env.h"
#include "stats/report.h"

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return mirstat_entry(args, host::environment_entries());
  } catch (const std::bad_alloc&) {
    host::write_stderr("  Memory allocation failure\n");
    return 2;
  }
}
