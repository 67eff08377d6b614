#include "toss/stray.h"

#include "frame/console.h"
#include "frame/fatal.h"
#include "frame/log.h"
#include "frame/run_state.h"
#include "frame/text.h"
#include "host/ascii.h"
#include "host/dir.h"
#include "host/file.h"
#include "host/folder.h"
#include "msgbase/add_message.h"
#include "msgbase/message_base.h"
#include "msgbase/netmail.h"
#include "msgbase/stored_message.h"
#include "packet/message_text.h"
#include "toss/toss_journal.h"

namespace {

// The AREA line of a stray message must begin within its first 81 bytes.
constexpr std::size_t kStrayTagSearch = 81;
constexpr std::size_t kStrayReadSize = 18432;

// Reads up to `n` more bytes of `file` onto the end of `data`; fatal error 3
// on a read error.  Returns how many were read.
std::size_t read_more(host::File& file, std::string& data, std::size_t n) {
  const std::size_t old = data.size();
  data.resize(old + n);
  std::optional<std::size_t> got = file.read(data.data() + old, n);
  if (!got) fatal_error(FatalError::unpack_packet);
  data.resize(old + *got);
  return *got;
}

// The text of a stored message: up to its first NUL, or all of the data.
std::string_view up_to_nul(const std::string& data) {
  std::string_view text = data;
  return text.substr(0, text.find('\0'));
}

}  // namespace

bool collect_stray_echomail(RunState& run, MessageBase& base, NetmailFolder& folder, TossJournal& journal) {
  console_print("\n  Scanning netmail area, looking for stray echomail ...");
  log_event("Scanning netmail area ...");

  int imported = 0;
  bool room = true;
  bool locked = false;
  std::vector<std::string> claimed;
  host::Folder* dir = netmail_directory(folder);
  if (dir == nullptr) fatal_error(FatalError::open_packet);
  host::DirSearch search = host::dir_search(run.config.netmail + "*.MSG", false, host::SearchFor::names);
  std::string bytes;
  while (std::optional<host::FoundFile> found = host::dir_next(search)) {
    // Between two messages the message editor gets its turn now and then.
    if (locked) base_make_way(base);
    std::optional<host::File> file = host::open_listed_in(*dir, found->name);
    if (!file) fatal_error(FatalError::open_packet);

    // The header and the first piece of the text in one read: a stored
    // message is a regular file, which reads short only at its end.
    bytes.resize(kStoredMsgHeaderSize + kStrayReadSize);
    std::optional<std::size_t> got = file->read_some(bytes.data(), bytes.size());
    if (!got) fatal_error(FatalError::unpack_packet);
    const bool whole = *got < bytes.size();
    bytes.resize(*got);
    const std::size_t header_size = std::min(bytes.size(), kStoredMsgHeaderSize);
    const StoredMsgHeader current =
        decode_stored_header(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), header_size));

    bytes.erase(0, header_size);
    std::string& data = bytes;  // the text, behind the header
    std::optional<AreaTag> tag = find_area_tag(up_to_nul(data), kStrayTagSearch);
    if (!tag) continue;
    std::string tag_text = alloc_or_stop(tag->length);
    tag_text.assign(data, tag->pos, tag->length);
    const std::optional<int> board = find_base_board(run.areas, tag_text);
    if (!board) continue;

    if (!whole && data.find('\0') == std::string::npos) {
      // A message longer than the first read is imported whole.
      for (;;) {
        const std::size_t before = data.size();
        if (read_more(*file, data, kStrayReadSize) == 0 || data.find('\0', before) != std::string::npos) break;
      }
    }
    const std::string_view text = without_first_line(up_to_nul(data));
    file.reset();
    if (!base_can_ever_hold(text)) {
      // No pack would make room for it; it stays where it is, and the
      // messages behind it are imported.
      console_print("\n    [%s] %s -> Not imported: too large for the message base\n", shown_name(found->name).c_str(),
                    area_spelling(run.areas, tag_text).c_str());
      log_problem("%s is too large for the message base, left in the netmail folder", found->name.c_str());
      continue;
    }
    // The batch holds the base's lock from its first message on.
    if (!locked) {
      base_lock(base);
      locked = true;
    }
    if (!base_has_room(base, text)) {
      console_print("\n    [%s] %s -> Not imported: the message base is full\n", shown_name(found->name).c_str(),
                    area_spelling(run.areas, tag_text).c_str());
      room = false;
      break;
    }

    // The imports of this pass are one batch: stored all or none.  The
    // message is claimed (renamed to a name no program lists) before it is
    // added, and deleted once the batch is stored.
    if (imported == 0) journal.begin(base, std::string());
    if (!host::rename_to_own_in(*dir, found->name, claimed_message_name(found->name))) {
      fatal_error(FatalError::open_packet);
    }
    claimed.push_back(claimed_message_path(run.config.netmail, found->name));

    if (imported == 0) console_print("\n");
    console_print("    [%s] %s -> ", shown_name(found->name).c_str(), area_spelling(run.areas, tag_text).c_str());
    ++imported;
    add_message(base, *board, current, text);
    console_print("Imported\n");
  }
  log_links_passed_over(search, run.config.netmail);
  if (locked) base_unlock(base);
  if (imported > 0) journal.commit(base, folder, run.config.inbound, claimed);

  if (imported > 0) {
    console_print("\n  %d message(s) imported from netmail\n\n", imported);
    log_event("%d message(s) imported from netmail area", imported);
  } else {
    console_print("\n    No messages to import\n");
    log_event("No messages to import");
  }
  return room;
}
