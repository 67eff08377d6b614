#include "msgbase/netmail.h"

#include <cerrno>
#include <limits>

#include "frame/console.h"
#include "frame/fatal.h"
#include "frame/log.h"
#include "frame/run_config.h"
#include "frame/text.h"
#include "frame/time_stamp.h"
#include "host/ascii.h"
#include "host/dir.h"
#include "host/error.h"
#include "host/file.h"
#include "host/path.h"
#include "msgbase/stored_message.h"
#include "packet/packet_format.h"

namespace {

// Staged messages are written through in the background after each run of
// this many.
constexpr std::size_t kStagedPerBackgroundSync = 256;

// Numbers stay within what a signed 32-bit "%d" shows.
constexpr std::uint32_t kMaxMsgNumber = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());

std::uint32_t highest_in_folder(const std::string& dir) {
  std::uint32_t highest = 0;
  host::DirSearch search = host::dir_search(dir + "*.MSG", false, host::SearchFor::names);
  while (std::optional<host::FoundFile> found = host::dir_next(search)) {
    highest = std::max(highest, stored_message_number(found->name));
  }
  // A link is passed over by every reader of the folder, yet its name is
  // taken: a new message never gets its number.
  for (const std::string& name : host::links_passed_over(search)) {
    highest = std::max(highest, stored_message_number(name));
  }
  return highest;
}

constexpr std::string_view kStagingPrefix = ".MIRLET.";
constexpr std::string_view kStagingExtension = ".NEW";

struct NewMessage {
  std::uint32_t number;
  host::File file;
};

// The staging name of message `number`, without its directory.
std::string staged_name(std::uint32_t number) {
  return std::string(kStagingPrefix) + std::to_string(number) + std::string(kStagingExtension);
}


// Creates the staging file of the next free number, never replacing an
// existing one.
std::optional<NewMessage> create_next_staged(NetmailFolder& folder) {
  host::Folder* dir = netmail_directory(folder);
  if (dir == nullptr) return std::nullopt;
  for (;;) {
    const std::uint32_t number = next_msg_number(folder);
    if (number == 0) {
      host::set_last_error(EOVERFLOW);
      return std::nullopt;
    }
    std::optional<host::File> file = host::create_in(*dir, staged_name(number));
    folder.highest = number;
    if (file) return NewMessage{number, std::move(*file)};
    if (host::last_error() != EEXIST) return std::nullopt;
  }
}

// Writes the header and the text in one write and closes the file.  With
// `durable`, the file is written through to the disk first.
bool write_message(host::File& file, const StoredMsgHeader& header, std::string_view text, bool durable) {
  const auto bytes = encode_stored_header(header);
  std::string all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  all.append(text);
  return file.write(all.data(), all.size()) && (!durable || file.sync()) && file.close();
}

// Writes `header` and `text` as the next free staged message of `folder`, as
// write_message does.  Returns its number; none, with the last error set,
// when it could not be written (the staged file is then removed when it can
// be).
std::optional<std::uint32_t> write_staged(NetmailFolder& folder, const StoredMsgHeader& header, std::string_view text,
                                          bool durable) {
  std::optional<NewMessage> message = create_next_staged(folder);
  if (!message) return std::nullopt;
  if (!write_message(message->file, header, text, durable)) {
    host::remove_in(*folder.open, host::created_name(staged_name(message->number)));
    return std::nullopt;
  }
  return message->number;
}

std::string final_name(std::uint32_t number) { return std::to_string(number) + ".MSG"; }

}  // namespace

host::Folder* netmail_directory(NetmailFolder& folder) {
  if (!folder.open) folder.open = host::open_folder(folder.dir);
  return folder.open ? &*folder.open : nullptr;
}

std::uint32_t stored_message_number(std::string_view name) {
  std::uint64_t value = 0;
  for (char c : name) {
    if (c < '0' || c > '9') break;
    value = std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(c - '0'), kMaxMsgNumber);
  }
  return static_cast<std::uint32_t>(value);
}

std::uint32_t next_msg_number(NetmailFolder& folder) {
  if (!folder.highest) folder.highest = highest_in_folder(folder.dir);
  return *folder.highest >= kMaxMsgNumber ? 0 : *folder.highest + 1;
}

void log_links_passed_over(const host::DirSearch& search, std::string_view dir) {
  for (const std::string& name : host::links_passed_over(search)) {
    log_problem("%s is a symbolic link: passed over", shown_path(std::string(dir) + name).c_str());
  }
}

std::string staged_message_path(const std::string& dir, std::uint32_t number) { return dir + staged_name(number); }

std::vector<std::uint32_t> staged_messages_in(const std::string& dir) {
  std::vector<std::uint32_t> numbers;
  host::DirSearch search = host::dir_search(dir + std::string(kStagingPrefix) + "*" + std::string(kStagingExtension), true,
                                            host::SearchFor::names);
  while (std::optional<host::FoundFile> found = host::dir_next(search)) {
    const std::string_view name = found->name;
    if (name.size() <= kStagingPrefix.size() || !host::equal_ignoring_case(name.substr(0, kStagingPrefix.size()), kStagingPrefix)) continue;
    const std::uint32_t number = stored_message_number(name.substr(kStagingPrefix.size()));
    if (number != 0 && host::equal_ignoring_case(found->name, std::string(kStagingPrefix) + std::to_string(number) + std::string(kStagingExtension))) {
      numbers.push_back(number);
    }
  }
  return numbers;
}

std::uint32_t stage_netmail(NetmailFolder& folder, const StoredMsgHeader& current, const PackedMsgHeader& packed,
                            std::string_view text) {
  StoredMsgHeader header;
  header.from_name = current.from_name;
  header.to_name = current.to_name;
  header.subject = current.subject;
  header.date_time = current.date_time;
  header.dest_node = packed.dest_node;
  header.orig_node = packed.orig_node;
  header.cost = packed.cost;
  header.orig_net = packed.orig_net;
  header.dest_net = packed.dest_net;
  header.attribute = packed.attribute;

  const std::optional<std::uint32_t> number = write_staged(folder, header, text, false);
  if (!number) return 0;
  folder.staged.push_back(*number);
  if (folder.staged.size() % kStagedPerBackgroundSync == 0) folder.background_sync.request_file_system(*folder.open);
  return *number;
}

bool sync_staged(NetmailFolder& folder) {
  if (folder.staged.empty()) return true;
  host::Folder* dir = netmail_directory(folder);
  if (dir == nullptr) return false;
  std::vector<std::string> names;
  names.reserve(folder.staged.size());
  for (std::uint32_t number : folder.staged) names.push_back(host::created_name(staged_name(number)));
  return host::sync_files_in(*dir, names);
}

std::optional<std::uint32_t> publish_staged(NetmailFolder& folder, std::uint32_t number) {
  host::Folder* dir = netmail_directory(folder);
  if (dir == nullptr) return std::nullopt;
  // The staged file under the name it was created with; one left by an
  // earlier run may have another letter case, and is found by its path.
  std::string staged = host::created_name(staged_name(number));
  std::uint32_t target = number;
  for (;;) {
    if (host::rename_in(*dir, staged, final_name(target))) return target;
    if (host::last_error() == ENOENT) {
      std::optional<std::string> found = host::resolve_existing(staged_message_path(folder.dir, number));
      if (!found) return number;  // put in place before a crash
      const std::string host_name = found->substr(found->rfind('/') + 1);
      if (host_name == staged) return std::nullopt;  // there, yet not renamed: the error stands
      staged = host_name;
      continue;
    }
    if (host::last_error() != EEXIST) return std::nullopt;
    target = next_msg_number(folder);
    if (target == 0) {
      host::set_last_error(EOVERFLOW);
      return std::nullopt;
    }
    folder.highest = target;
  }
}

bool publish_all_staged(NetmailFolder& folder) {
  std::size_t done = 0;
  for (; done < folder.staged.size(); ++done) {
    const std::uint32_t number = folder.staged[done];
    std::optional<std::uint32_t> placed = publish_staged(folder, number);
    if (!placed) break;
    if (*placed != number) {
      // The console said n.MSG when the message was staged: both say where
      // it is now.
      console_print("    %u.MSG was taken meanwhile: stored as %u.MSG\n", number, *placed);
      log_problem("Netmail %u.MSG was taken meanwhile, stored as %u.MSG", number, *placed);
    }
  }
  // What is in place leaves the list; the rest stays staged.
  folder.staged.erase(folder.staged.begin(), folder.staged.begin() + static_cast<std::ptrdiff_t>(done));
  return folder.staged.empty();
}

std::uint32_t write_netmail(NetmailFolder& folder, const StoredMsgHeader& current, const PackedMsgHeader& packed,
                            std::string_view text) {
  const std::uint32_t number = stage_netmail(folder, current, packed, text);
  if (number == 0) return 0;
  folder.staged.pop_back();
  std::optional<std::uint32_t> placed = publish_staged(folder, number);
  return placed ? *placed : 0;
}

std::optional<std::uint32_t> write_stored_message(NetmailFolder& folder, const StoredMsgHeader& header,
                                                  std::string_view text) {
  const std::optional<std::uint32_t> number = write_staged(folder, header, text, true);
  if (!number) return std::nullopt;
  std::optional<std::uint32_t> placed = publish_staged(folder, *number);
  if (!placed || !host::sync_entries_of(*folder.open)) return std::nullopt;
  return placed;
}

void write_attach_netmail(const RunConfig& config, NetmailFolder& folder, const NetAddress& origin,
                          const NetAddress& dest, std::string_view bundle_name) {
  StoredMsgHeader header;
  header.from_name = "ARCmail";
  header.to_name = "Sysop";
  header.subject = host::upper_case(config.outbound + std::string(bundle_name));
  // A cut path would name another file than the bundle.
  if (header.subject.size() >= kStoredSubjectSize) fatal_error(FatalError::write_netmail);
  header.date_time = time_stamp(TimeForm::message_date);
  header.dest_node = dest.node;
  header.dest_net = dest.net;
  header.orig_node = origin.node;
  header.orig_net = origin.net;
  header.attribute = kMsgPrivate | kMsgFileAttached | kMsgKillSent | kMsgLocal;
  if (config.crash_attach) header.attribute |= kMsgCrash;
  if (config.hold_attach) header.attribute |= kMsgHold;

  const std::string text =
      config.fakenet_set ? std::string() : strprintf("\x01" "FMPT %u\r\x01" "FLAGS TFS\r", unsigned{origin.point});
  const std::optional<std::uint32_t> number = write_staged(folder, header, text, true);
  if (!number) fatal_error(FatalError::write_netmail);
  log_event("Generating netmail [%u.MSG]", *number);
  std::optional<std::uint32_t> placed = publish_staged(folder, *number);
  if (!placed || !host::sync_entries_of(*folder.open)) {
    fatal_error(FatalError::write_netmail);
  }
}
