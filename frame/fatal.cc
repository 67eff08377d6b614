#include "frame/fatal.h"

#include <new>
#include <optional>
#include <stdexcept>

#include "frame/console.h"
#include "frame/log.h"
#include "frame/text.h"
#include "host/error.h"

void end_run(int code) { throw RunExit{code}; }

namespace {

struct FatalText {
  FatalError error;
  const char* message;
};

constexpr FatalText kFatalTexts[] = {
    {FatalError::memory, "Memory allocation failure"},
    {FatalError::open_packet, "Unable to open packet"},
    {FatalError::unpack_packet, "Unable to unpack packet"},
    {FatalError::not_type2, "Packet not FTSC type-2"},
    {FatalError::open_base, "Unable to open messagebase"},
    {FatalError::close_base, "Unable to close messagebase"},
    {FatalError::base_access, "Messagebase access failure"},
    {FatalError::write_netmail, "Unable to write netmail"},
    {FatalError::open_control_file, "Unable to open control file"},
    {FatalError::read_message_header, "Unable to read message header"},
    {FatalError::create_packet, "Unable to create packet"},
    {FatalError::no_areas, "Areas file is empty"},
    {FatalError::open_bundle, "Unable to read packet"},
    {FatalError::disk_full, "Disk too full"},
    {FatalError::write_message_header, "Unable to write message header"},
    {FatalError::parse_addresses, "Unable to parse network addresses from control file"},
    {FatalError::open_tossed_list, "Unable to open tosslog file"},
    {FatalError::open_log, "Unable to open logfile"},
    {FatalError::compress_template, "Unable to parse 'compression' arguments"},
    {FatalError::locked, "Another MIRLET run is working on this point"},
    {FatalError::write_log, "Unable to write logfile"},
    {FatalError::write_tossed_list, "Unable to write tosslog file"},
    {FatalError::write_history, "Unable to write history file"},
    {FatalError::remove_tossed, "Unable to remove tossed file"},
    {FatalError::mailer_busy, "Mailer busy"},
    {FatalError::write_flow_file, "Unable to write flow file"},
    {FatalError::release_busy_flag, "Unable to remove busy flag"},
    {FatalError::base_full, "Messagebase full: run 'mirlet pack' to free it"},
    {FatalError::base_changed, "Messagebase changed while packing: pack abandoned"},
    {FatalError::check_findings, "Check found problems in the set-up"},
    {FatalError::base_locked, "Messagebase locked by another program"},
    {FatalError::damaged_journal, "Damaged journal"},
    {FatalError::write_areas, "Unable to write areas file"},
    {FatalError::msgid_serial, "Unable to give out a MSGID"},
    {FatalError::run_lock, "Unable to take the run lock"},
    {FatalError::nntp_listen, "Unable to listen for news readers"},
};

}  // namespace

const char* fatal_message(FatalError error) {
  for (const FatalText& text : kFatalTexts) {
    if (text.error == error) return text.message;
  }
  return "Unspecified fatal error";
}

std::optional<std::string> failure_where() {
  std::optional<std::string> path = host::latest_failed_path();
  if (!path) return std::nullopt;
  return shown_path(*path) + ": " + host::last_error_text();
}

void fatal_error(FatalError error) {
  // What and where: the file or directory the failure that ends the run was
  // on, when the host's latest word was that failure.
  const std::optional<std::string> where = failure_where();
  if (error == FatalError::base_access) {
    console_error("\n  %s: %s\n", fatal_message(error), host::last_error_text().c_str());
  } else {
    console_error("\n  %s\n", fatal_message(error));
  }
  if (where) {
    console_error("  %s\n", where->c_str());
    log_problem("%s", where->c_str());
  }
  if (error == FatalError::base_access) console_error("\n");
  if (error == FatalError::memory) log_event("Memory allocation failure");
  end_run(static_cast<int>(error));
}

void fatal_error_at(FatalError error, const std::string& where) {
  console_error("\n  %s\n  %s\n", fatal_message(error), where.c_str());
  log_problem("%s", where.c_str());
  end_run(static_cast<int>(error));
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
