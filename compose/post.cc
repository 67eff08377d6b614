/*
 * Composes a message from a request and stores it, in the message base when an area is named and
 * in the netmail folder when not. post_message reserves a serial, gathers the run's address, time
 * and tear text in a context, has compose_message build the header fields and the text, and passes
 * them to write_local_echomail or write_local_netmail. post_problem is meant to be asked first, as
 * it finds out what a request lacks without writing anything. Failures while posting go to
 * fatal_error.
 */
#include "compose/post.h"

#include <cstdint>
#include <vector>

#include "compose/msgid_serial.h"
#include "frame/fatal.h"
#include "frame/log.h"
#include "frame/run_config.h"
#include "frame/text.h"
#include "frame/time_stamp.h"
#include "host/clock.h"
#include "host/file.h"
#include "msgbase/add_message.h"
#include "msgbase/base_check.h"
#include "msgbase/base_snapshot.h"
#include "msgbase/hudson_records.h"
#include "msgbase/message_base.h"
#include "msgbase/netmail.h"
#include "msgbase/stored_message.h"

namespace {

// The widths of the header fields, as the Hudson base and the netmail folder
// both hold them (the packet's subject field too).
constexpr std::size_t kNameChars = kStoredNameSize - 1;
constexpr std::size_t kSubjectChars = kStoredSubjectSize - 1;

// A header field: the text in the message's set, on one line, cut to `width`.
std::string field_text(std::string_view utf8, Charset charset, std::size_t width, int& approximated) {
  // from_utf8 overwrites its count, so it goes to a local first; `approximated` runs on over all
  // the fields of a message.
  int other = 0;
  std::string text = from_utf8(utf8, charset, &other);
  approximated += other;
  for (char& c : text) {
    // from_utf8 lets these three through. A CR left in a REPLY or origin line would end it early
    // and make the rest a line of its own.
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  }
  // Cut after the conversion, when each character is one byte and forms such as "EUR" have taken
  // their room. Cutting the UTF-8 instead could split a character.
  if (text.size() > width) text.resize(width);
  return text;
}

// The body with CR line ends (CR LF and LF each become one CR), ended by one.
std::string body_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The CR of a CR LF is passed over and its LF written as CR: "a\r\nb" becomes "a\rb\r". A lone
    // CR stays, and an empty text stays empty.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i] == '\n' ? '\r' : text[i]);
  }
  if (!out.empty() && out.back() != '\r') out.push_back('\r');
  return out;
}

// The names, subject and date of `message` as both stores take them.
StoredMsgHeader stored_header_of(const ComposedMessage& message) {
  StoredMsgHeader header;
  header.from_name = message.from_name;
  header.to_name = message.to_name;
  header.subject = message.subject;
  header.date_time = message.date_time;
  return header;
}

// What a message of this run takes besides its request, with MSGID serial
// `serial`.
ComposeContext context_of(const RunConfig& config, std::uint32_t serial) {
  ComposeContext context;
  context.own = own_address(config);
  context.serial = serial;
  context.date_time = time_stamp(TimeForm::message_date);
  context.utc_offset = host::format_local_time("%z", host::now_seconds());
  context.tear_text = config.tear_text;
  return context;
}

}  // namespace

// The text is built in its stored order: kludge lines, each from 0x01 to a CR, then the body, the
// tear line and, for echomail, the origin line. Time and serial come in through `context`, so
// post_problem can compose a request on trial without using up a serial.
ComposedMessage compose_message(const PostRequest& request, const ComposeContext& context) {
  ComposedMessage m;
  const Charset charset = request.charset;
  m.from_name = field_text(request.from_name, charset, kNameChars, m.approximated);
  m.to_name = field_text(request.to_name, charset, kNameChars, m.approximated);
  m.subject = field_text(request.subject, charset, kSubjectChars, m.approximated);
  m.date_time = context.date_time;
  // Padded to eight digits: serial 1000 is written 000003e8.
  m.msgid = strprintf("%s %08x", address_text(context.own).c_str(), static_cast<unsigned>(context.serial));

  std::string& text = m.text;
  const bool netmail = request.area.empty();
  if (netmail && request.to_address) {
    const NetAddress& to = *request.to_address;
    const NetAddress& own = context.own;
    // The addressee comes first, then the sender. INTL has no place for points, so each one that
    // is not 0 gets a line of its own below.
    text += strprintf("\x01INTL %u:%u/%u %u:%u/%u\r", unsigned{to.zone}, unsigned{to.net}, unsigned{to.node},
                      unsigned{own.zone}, unsigned{own.net}, unsigned{own.node});
    // The literal is split because F is a hexadecimal digit and would be read as part of the \x01
    // escape; the same goes for the C of CHRS.
    if (own.point != 0) text += strprintf("\x01" "FMPT %u\r", unsigned{own.point});
    if (to.point != 0) text += strprintf("\x01TOPT %u\r", unsigned{to.point});
  }
  text += "\x01MSGID: " + m.msgid + "\r";
  if (!request.reply_to.empty()) {
    // Characters replaced in the REPLY line do not count as approximated. The line is written as
    // CP437 and cut to 100 bytes whatever the set of the message.
    int ignored = 0;
    text += "\x01REPLY: " + field_text(request.reply_to, Charset::cp437, 100, ignored) + "\r";
  }
  text += strprintf("\x01PID: Mirlet %s\r", kLogVersion);
  text += strprintf("\x01" "CHRS: %s\r", chrs_value(charset));
  // The kludge writes an offset east of UTC without its "+".
  const std::string& offset = context.utc_offset;
  // "+0200" is written as "0200", and "-0500" keeps its sign. An offset of any other shape, an
  // empty one included, leaves the kludge out.
  if (offset.size() == 5 && (offset[0] == '+' || offset[0] == '-')) {
    text += "\x01TZUTC: " + (offset[0] == '+' ? offset.substr(1) : offset) + "\r";
  }
  int other = 0;
  text += body_lines(from_utf8(request.body, charset, &other));
  m.approximated += other;
  if (request.tear_line) {
    // The text so far ends in a CR, so the dashes begin a line. The tear text follows them
    // directly and must bring its own space.
    text += "---" + context.tear_text;
    if (!text.ends_with('\r')) text += '\r';
  }
  if (!netmail) {
    const std::string tail = " (" + address_text(context.own) + ")";
    // The origin text gives way, never the address: " * Origin: " takes 11 characters, and with a
    // tail of 12 the text gets kOriginLineMax less 23. The subtraction is unsigned, so the maximum
    // must not be below the two together.
    const std::size_t room = kOriginLineMax - std::string_view(" * Origin: ").size() - tail.size();
    text += " * Origin: " + field_text(request.origin, charset, room, m.approximated) + tail + "\r";
  }
  return m;
}

// The first problem found is the one returned, so the order of the tests decides what the user
// hears of a request with several.
std::optional<std::string> post_problem(const RunConfig& config, const AreaTable& areas, const PostRequest& request) {
  if (request.from_name.empty()) return "no sender's name: give --from, or a sysop line in the control file";
  if (request.to_name.empty()) return "no addressee's name (--to)";
  // True for an empty subject as well as for one of blanks and tabs.
  if (request.subject.find_first_not_of(" \t") == std::string::npos) return "the subject is empty";
  if (!request.area.empty()) {
    if (!find_base_board(areas, request.area)) {
      return strprintf("the areas file has no area %s of a board of the message base", shown_name(request.area).c_str());
    }
    // The serial and the date take the same room whatever their values.
    const ComposedMessage message = compose_message(request, context_of(config, 0));
    // The whole text is measured, with its kludges, tear line and origin line, since a body that
    // fits alone may not fit with them.
    if (!base_can_ever_hold(message.text)) {
      return strprintf("the text is %zu bytes long, more than the %llu a message of the base holds",
                       message.text.size(), static_cast<unsigned long long>(kMaxMessageBlocks * kTextBlockChars));
    }
  } else if (!request.to_address) {
    return "a netmail needs the address it goes to";
  }
  return std::nullopt;
}

// An empty origin in the configuration counts as none; the areas file is asked next, and the
// sender's name is the last resort.
std::string default_origin(const RunConfig& config, const std::string& from_name) {
  if (!config.origin.empty()) return config.origin;
  return areas_file_origin(config.areas_path).value_or(from_name);
}

std::uint16_t write_local_echomail(MessageBase& base, int board, const ComposedMessage& message, const NetAddress& own) {
  HeaderRecord header = new_base_header(board, stored_header_of(message));
  header.orig_zone = static_cast<std::uint8_t>(own.zone);
  header.orig_net = static_cast<std::int16_t>(own.net);
  header.orig_node = static_cast<std::int16_t>(own.node);
  header.msg_attr = kAttrLocal | kAttrUnexported;

  // Taken before the number and the position are worked out, and held to the end of the function,
  // so that both still hold when the message is appended.
  BaseLockHold hold(base);
  // Tested before the list is touched, so a full base gets no entry for a message that cannot
  // follow.
  if (!base_has_room(base, message.text)) fatal_error(FatalError::base_full);
  header.msg_num = static_cast<std::uint16_t>(base_info(base).high_msg + 1);
  // The position is listed first: a run stopped before the header is written
  // leaves a listed position the scan passes over, never a message that no
  // list names.
  const std::uint16_t position[1] = {static_cast<std::uint16_t>(base_count(base))};
  // The count before the append is the new message's index from zero: with 5 messages in the base,
  // 5 is listed.
  const std::vector<std::uint8_t> entry = encode_number_list(position);
  std::optional<host::File> list = host::open_file(echomail_list_path(base.dir), host::OpenMode::append);
  // Each step runs only if the one before it worked. The directory is synced too, because opening
  // for append may have created the list, and its name must be on the disk before the message is.
  if (!list || !list->write(entry.data(), entry.size()) || !list->sync() || !list->close() ||
      !host::sync_directory(base.dir)) {
    fatal_error(FatalError::base_access);
  }
  // The number is returned only after the sync, so a caller never reports a message that is still
  // unwritten.
  if (!base_append(base, header, message.text) || !base_sync(base)) fatal_error(FatalError::base_access);
  return header.msg_num;
}

std::uint32_t write_local_netmail(NetmailFolder& folder, const ComposedMessage& message, const NetAddress& own,
                                  const NetAddress& to, std::uint16_t attributes) {
  StoredMsgHeader header = stored_header_of(message);
  // Unlike the base header above, this one takes the points too, and the addressee's address.
  header.orig_zone = own.zone;
  header.orig_net = own.net;
  header.orig_node = own.node;
  header.orig_point = own.point;
  header.dest_zone = to.zone;
  header.dest_net = to.net;
  header.dest_node = to.node;
  header.dest_point = to.point;
  // The local and private bits are set whatever the request asks; its own attributes are added to
  // them.
  header.attribute = static_cast<std::uint16_t>(kMsgLocal | kMsgPrivate | attributes);
  const std::optional<std::uint32_t> number = write_stored_message(folder, header, message.text);
  if (!number) fatal_error(FatalError::write_netmail);
  return *number;
}

PostResult post_message(const RunConfig& config, const AreaTable& areas, const PostRequest& request,
                        std::string* msgid) {
  const std::string serials = msgid_serial_path(config.home_dir);
  // Reserved before anything is stored. If a later step fails the serial is lost, which leaves a
  // gap but no repeat.
  const SerialReservation reserved = reserve_msgid_serial(serials, host::now_seconds());
  if (!reserved.serial) fatal_error_at(FatalError::msgid_serial, shown_path(serials) + ": " + reserved.problem);
  const ComposeContext context = context_of(config, *reserved.serial);
  const ComposedMessage message = compose_message(request, context);
  // Set before either store is touched, so the caller's string is filled in even when storing
  // fails.
  if (msgid != nullptr) *msgid = message.msgid;

  PostResult result;
  result.msgid = message.msgid;
  result.approximated = message.approximated;
  if (!request.area.empty()) {
    // Read without a test: the request must have passed post_problem with the same areas. The
    // netmail branch relies on it in the same way for the address.
    result.board = *find_base_board(areas, request.area);
    std::optional<MessageBase> base = open_checked_base(config.hudson, config.wait_seconds);
    if (!base) fatal_error(FatalError::open_base);
    result.msg_num = write_local_echomail(*base, result.board, message, context.own);
    // Closing can fail as well, so the event is logged only after it.
    if (!base_close(*base)) fatal_error(FatalError::close_base);
    log_event("Posted message %u to %s (MSGID %s)", unsigned{result.msg_num},
              area_spelling(areas, request.area).c_str(), result.msgid.c_str());
  } else {
    NetmailFolder folder;
    folder.dir = config.netmail;
    result.netmail_number =
        write_local_netmail(folder, message, context.own, *request.to_address, request.netmail_attributes);
    log_event("Posted netmail %u.MSG to %s at %s (MSGID %s)", result.netmail_number,
              shown_name(message.to_name).c_str(), address_text(*request.to_address).c_str(), result.msgid.c_str());
  }
  return result;
}
