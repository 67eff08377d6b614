#include "frame/fatal.h"

#include <new>
#include <stdexcept>

#include "frame/console.h"
#include "frame/log.h"
#include "host/error.h"

void end_run(int code) { throw RunExit{code}; }

const char* fatal_message(int number) {
  switch (number) {
    case 1: return "Memory allocation failure";
    case 2: return "Unable to open packet";
    case 3: return "Unable to unpack packet";
    case 4: return "Packet not FTSC type-2";
    case 5: return "Unable to open messagebase";
    case 6: return "Unable to close messagebase";
    case 7: return "Messagebase access failure";
    case 9: return "Unable to write netmail";
    case 10: return "Unable to open control file";
    case 11: return "Unable to read message header";
    case 12: return "Unable to create packet";
    case 14: return "Areas file is empty";
    case 15: return "Unable to read packet";
    case 18: return "Disk too full";
    case 19: return "Unable to write message header";
    case 20: return "Unable to parse network addresses from control file";
    case 21: return "Unable to open tosslog file";
    case 22: return "Unable to open logfile";
    case 23: return "Unable to parse 'compression' arguments";
    default: return "Unspecified fatal error";
  }
}

void fatal_error(int number) {
  if (number == 7) {
    console_error("\n  %s: %s\n\n", fatal_message(number), host::last_error_text().c_str());
  } else {
    console_error("\n  %s\n", fatal_message(number));
  }
  if (number == 1) log_event("Memory allocation failure");
  end_run(number);
}

std::string alloc_or_stop(std::size_t n) {
  try {
    return std::string(n, '\0');
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  console_error("Error: Out of memory.\n");
  end_run(2);
}
