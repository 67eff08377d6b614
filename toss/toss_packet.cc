#include "toss/toss_packet.h"

#include <algorithm>

#include "frame/console.h"
#include "frame/fatal.h"
#include "frame/log.h"
#include "frame/run_state.h"
#include "frame/text.h"
#include "host/ascii.h"
#include "host/file.h"
#include "msgbase/add_message.h"
#include "msgbase/message_base.h"
#include "msgbase/netmail.h"
#include "msgbase/stored_message.h"
#include "packet/message_text.h"
#include "packet/packet_format.h"
#include "packet/packet_reader.h"
#include "toss/autoadd.h"
#include "toss/dupes.h"

namespace {

// One packed message: its header, its four strings and its text.
struct PackedMessage {
  PackedMsgHeader header;
  StoredMsgHeader current;
  std::string text;
  bool complete = true;  // false when the packet ended inside the message
};

// Whether the `size` bytes read where a packed message header belongs, fewer
// than a header, are the packet's end: none, or the closing zero word (whole
// or its first byte).  Anything else is a message header cut short.
bool is_packet_end(const std::array<std::uint8_t, kPackedMsgHeaderSize>& bytes, std::size_t size) {
  if (size >= 2) return bytes[0] == 0 && bytes[1] == 0;
  return std::all_of(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size),
                     [](std::uint8_t b) { return b == 0; });
}

// Reads the strings and the text of the message whose header has been read
// into `m`, whose strings keep their memory from one message to the next.
// A string longer than its field is cut to the field.  A string or a text
// whose NUL the packet ends before leaves `m` incomplete.
void read_message(PacketReader& reader, const PackedMsgHeader& header, PackedMessage& m) {
  m.header = header;
  m.current = StoredMsgHeader{};
  m.text.clear();
  bool complete = true;
  reader.read_string(kPackedDateSize - 1, complete, m.current.date_time);
  if (complete) reader.read_string(kPackedNameSize - 1, complete, m.current.to_name);
  if (complete) reader.read_string(kPackedNameSize - 1, complete, m.current.from_name);
  if (complete) reader.read_string(kPackedSubjectSize - 1, complete, m.current.subject);
  if (complete) reader.read_string(std::string::npos, complete, m.text);
  m.complete = complete;
}

// What becomes of one packed message.
enum class Stored { yes, duplicate, no_room };

// Stores one packed message that is no duplicate where it belongs; its
// text is `text`, its area tag `tag`.
Stored store_new_message(RunState& run, MessageBase& base, NetmailFolder& folder, const PackedMessage& m,
                         int counter, std::string_view text, const std::optional<AreaTag>& tag) {
  if (!tag) {
    console_print("    %d: Netmail ->", counter);
  } else {
    std::string tag_text = alloc_or_stop(tag->length);
    tag_text.assign(text.substr(tag->pos, tag->length));
    // One look at the area table gives the board and the tag as the areas
    // file spells it.
    const std::optional<AreaEntry> area = find_area_by_tag(run.areas, tag_text);
    const std::string shown = shown_name(area ? std::string_view(area->tag) : std::string_view(tag_text));
    std::optional<int> board;
    if (area && area->board >= 1 && area->board <= kMaxBoard) board = area->board;
    // With `autoadd`, an area not carried (not in the areas file at all) is
    // added; one with a board outside the base stays as it is.
    if (!area) board = auto_add_area(run, base, tag_text);
    if (board) {
      std::string_view stored = without_first_line(text);
      if (run.config.strip_seen_by) stored = without_seen_by(stored);
      console_print("    %d: %s ->", counter, shown.c_str());
      if (!base_can_ever_hold(stored)) {
        // No pack would ever make room for it: it goes to the netmail folder
        // whole, where the message editor shows it, and does not hold up
        // the messages behind it.
        const std::uint32_t number = stage_netmail(folder, m.current, m.header, text);
        if (number == 0) fatal_error(FatalError::write_netmail);
        console_print(" Too large for the message base: %u.MSG\n", number);
        log_problem("Message %d (%s, %zu bytes) is too large for the message base, kept whole as %u.MSG in the netmail folder",
                    counter, shown.c_str(), stored.size(), number);
        return Stored::yes;
      }
      if (!base_has_room(base, stored)) {
        console_print(" Not tossed: the message base is full\n");
        return Stored::no_room;
      }
      add_message(base, *board, m.current, stored);
      traffic_add(run.traffic, *board, static_cast<std::uint32_t>(text.size()));
      console_print(" Tossed\n");
      return Stored::yes;
    }
    console_print("    %d: Unrecognized Areatag: %s ->", counter, shown.c_str());
  }
  const std::uint32_t number = stage_netmail(folder, m.current, m.header, text);
  if (number == 0) fatal_error(FatalError::write_netmail);
  console_print(" %u.MSG\n", number);
  // Under a mailer nobody reads the console: the log says where echomail
  // of an area the point does not carry went.
  if (tag) {
    log_event("Message %d of an area not carried, %s, stored in the netmail folder as %u.MSG", counter,
              std::string(text.substr(tag->pos, tag->length)).c_str(), number);
  }
  return Stored::yes;
}

// Stores one packed message where it belongs, unless `dupes` has seen it.
// No room, with nothing stored, when it is echomail for the base and the
// base has no room for it.  `shown_packet` is the packet as the log names it.
Stored store_message(RunState& run, MessageBase& base, NetmailFolder& folder, const PackedMessage& m, int counter,
                     const std::string& shown_packet, DupeCheck* dupes) {
  // The packet holds the base's lock; between two messages the message
  // editor gets its turn now and then.
  base_make_way(base);
  std::string_view text = m.text;
  std::optional<AreaTag> tag = find_area_tag(text, text.size());
  std::optional<std::uint64_t> key;
  if (dupes != nullptr && dupes->enabled()) {
    // Echomail is known within its area, whatever its case; netmail within
    // the netmail.
    const std::string area = tag ? host::upper_case(text.substr(tag->pos, tag->length)) : std::string();
    key = message_key(area, m.current, text);
    if (dupes->seen(*key)) {
      const std::optional<std::string_view> msgid = find_msgid(text);
      const std::string shown_area =
          tag ? area_spelling(run.areas, text.substr(tag->pos, tag->length)) : std::string("netmail");
      const std::string msgid_text = msgid ? "MSGID " + std::string(*msgid) : std::string("no MSGID");
      // A duplicate passed over or stored aside counts in the history of the
      // area it belongs to, when that is carried.
      const auto count_it = [&] {
        if (!tag) return;
        if (std::optional<int> own = find_base_board(run.areas, area)) traffic_add_duplicate(run.traffic, *own);
      };
      const std::optional<int> board = run.config.dupes_board;
      // With a board for them, duplicates are kept there whole, their AREA
      // line too, for the user to look at; one too large for the base is
      // passed over.
      if (board && base_can_ever_hold(text)) {
        if (!base_has_room(base, text)) {
          console_print("    %d: %s -> Duplicate not stored: the message base is full\n", counter,
                        shown_area.c_str());
          return Stored::no_room;
        }
        add_message(base, *board, m.current, text);
        console_print("    %d: %s -> Duplicate, stored in board %d\n", counter,
                      shown_area.c_str(), *board);
        log_event("Duplicate message %d of %s (%s) in %s stored in board %d", counter, shown_area.c_str(),
                  msgid_text.c_str(), shown_packet.c_str(), *board);
        count_it();
        return Stored::duplicate;
      }
      console_print("    %d: %s -> Duplicate, not stored\n", counter, shown_area.c_str());
      log_event("Duplicate message %d of %s (%s) in %s not stored", counter, shown_area.c_str(), msgid_text.c_str(),
                shown_packet.c_str());
      count_it();
      return Stored::duplicate;
    }
  }
  const Stored stored = store_new_message(run, base, folder, m, counter, text, tag);
  if (stored == Stored::yes && key) dupes->add(*key);
  return stored;
}

}  // namespace

TossResult toss_packet(RunState& run, MessageBase& base, NetmailFolder& folder, const std::string& path,
                       DupeCheck* dupes) {
  std::optional<host::File> file = host::open_file(path, host::OpenMode::read);
  if (!file) {
    log_problem("Unable to open packet %s", shown_path(path).c_str());
    fatal_error(FatalError::open_packet);
  }
  return toss_packet_file(run, base, folder, *file, path, dupes);
}

TossResult toss_packet_file(RunState& run, MessageBase& base, NetmailFolder& folder, host::File& file,
                            const std::string& path, DupeCheck* dupes) {
  PacketReader reader(file);

  std::array<std::uint8_t, kPacketHeaderSize> header_bytes{};
  const std::size_t header_size = reader.read_bytes(header_bytes.data(), header_bytes.size());
  const PacketHeader header = decode_packet_header(header_bytes);
  if (header_size < kPacketHeaderSize || header.packet_type != kPacketType2) {
    log_problem("%s is not an FTSC type-2 packet", shown_path(path).c_str());
    return TossResult{false, true, 0};
  }
  if (!packet_password_matches(header, configured_password(run.config))) {
    // The password the packet carries is never shown or logged.
    const std::string shown_packet = shown_path(path);
    console_error("    %s: password does not match, packet set aside under a new name\n", shown_packet.c_str());
    log_problem("%s: password does not match, packet set aside under a new name", shown_packet.c_str());
    return TossResult{true, false, 0};
  }

  // The packet's path as the console and the log show it, looked up once.
  const std::string shown_packet = shown_path(path);
  console_print("\n  Unpacking %s\n", shown_packet.c_str());
  log_event("Unpacking %s", shown_packet.c_str());

  int counter = 0;
  TossResult result;
  PackedMessage message;
  for (;;) {
    const std::uint64_t at = reader.offset();
    std::array<std::uint8_t, kPackedMsgHeaderSize> packed_bytes{};
    const std::size_t got = reader.read_bytes(packed_bytes.data(), packed_bytes.size());
    if (got < kPackedMsgHeaderSize) {
      if (!is_packet_end(packed_bytes, got)) result.cut_message = counter + 1;
      break;
    }
    const PackedMsgHeader packed = decode_packed_header(packed_bytes);
    if (packed.msg_type == 0) break;
    read_message(reader, packed, message);
    if (!message.complete) {
      // A broken transfer: what there is of the message is not stored.
      result.cut_message = counter + 1;
      break;
    }
    ++counter;
    const Stored stored = store_message(run, base, folder, message, counter, shown_packet, dupes);
    if (stored == Stored::duplicate) ++result.duplicates;
    if (stored == Stored::no_room) {
      result.full = true;
      result.rest_offset = at;
      --counter;
      break;
    }
  }

  const std::string duplicates =
      result.duplicates == 0 ? std::string()
      : run.config.dupes_board
          ? strprintf(", %d duplicate(s) stored in board %d", result.duplicates, *run.config.dupes_board)
          : strprintf(", %d duplicate(s) not stored", result.duplicates);
  console_print("\n  Packet contained %d message(s)%s%s\n", counter, duplicates.c_str(),
                result.full ? " before the base was full" : "");
  log_event("Packet contained %d message(s)%s%s", counter, duplicates.c_str(),
            result.full ? " before the base was full" : "");
  result.messages = counter;
  return result;
}
