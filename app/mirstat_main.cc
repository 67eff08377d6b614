// MIRSTAT: the traffic report over the history file of MIRLET.
#include <new>

#include "host/console.h"
#include "host/env.h"
#include "stats/report.h"

int main() {
  try {
    return mirstat_entry(host::environment_entries());
  } catch (const std::bad_alloc&) {
    host::write_stderr("  Memory allocation failure\n");
    return 2;
  }
}
