/*
 * Renders a stored FidoNet message as a news article and maps its identity to a Message-ID and
 * back. The work centres on make_article, which first scans the text for control lines that decide
 * charset, time zone and author, then sorts the lines into headers and body and builds the head
 * and overview from them. It can also measure the body instead of making it, which the head and
 * overview entry points try first, falling back to a full rendering when a line is too long. The
 * id functions come in pairs that share one escaping scheme, so a change to one side must be
 * matched on the other.
 */
#include "nntp/article.h"

#include <array>

#include "frame/text.h"
#include "host/ascii.h"

namespace {

constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Begins with Thursday because day 0, 1970-01-01, was one; a day number modulo 7 then indexes the
// table directly.
constexpr std::array<const char*, 7> kWeekdays = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(int y, int m, int d) {
  // January and February count as the end of the previous year, so a leap day falls last in its
  // year and the month formula needs no leap case. For 1970-01-01, y becomes 1969, era 4, yoe 369,
  // doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 gives 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The characters that stand for themselves in an escaped id part. "=" is left out because it
// introduces an escape, and "." because its place matters, so callers test for it themselves.
bool plain_id_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x80) return false;
  if (host::is_ascii_letter(c) || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-/?^_`{|}~").find(c) != std::string_view::npos;
}

// One part of a Message-ID: the bytes of `text` as dot-atom-text, escaped.
std::string escape_id_part(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Dot-atom-text allows no dot at either end and no two in a row. "a..b" therefore becomes
    // "a.=2Eb", and "a." becomes "a=2E".
    const bool plain_dot = c == '.' && i > 0 && i + 1 < text.size() && text[i - 1] != '.';
    if (plain_id_char(c) || plain_dot) {
      out.push_back(c);
    } else {
      out += strprintf("=%02X", static_cast<unsigned char>(c));
    }
  }
  return out;
}

// Only upper-case digits count, as escape_id_part writes them; -1 marks any other character.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes an escaped part stands for; none when it holds a character an
// escaped part cannot hold, or a broken escape.
std::optional<std::string> unescape_id_part(std::string_view part) {
  std::string out;
  for (std::size_t i = 0; i < part.size(); ++i) {
    const char c = part[i];
    if (c == '=') {
      // Two characters must follow the "=", so a part ending in "=" or "=3" is refused instead of
      // being read past its end.
      if (i + 2 >= part.size()) return std::nullopt;
      const int hi = hex_value(part[i + 1]);
      const int lo = hex_value(part[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (plain_id_char(c) || c == '.') {
      out.push_back(c);
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// The two parts of "<left@right>"; none for anything else.
std::optional<std::pair<std::string_view, std::string_view>> id_parts(std::string_view id) {
  // Five characters is the shortest form, "<a@b>".
  if (id.size() < 5 || id.front() != '<' || id.back() != '>') return std::nullopt;
  id = id.substr(1, id.size() - 2);
  // Splitting at the last "@" leaves any earlier one in the left part, where unescaping then
  // refuses it.
  const std::size_t at = id.rfind('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == id.size()) return std::nullopt;
  return std::pair(id.substr(0, at), id.substr(at + 1));
}

// Marks ids built from a group and number for messages without a MSGID. msgid_of_message_id
// refuses this domain and made_up_id_of requires it, so an id is never read both ways.
constexpr std::string_view kMadeUpDomain = "made-up.invalid";

bool printable_ascii(std::string_view text) {
  for (char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// Each three bytes give four digits, and a short last group is padded with "=": the single byte
// "A" becomes "QQ==".
std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(kDigits[(v >> 18) & 63]);
    out.push_back(kDigits[(v >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? kDigits[v & 63] : '=');
  }
  return out;
}

// A header value without tabs, CRs and LFs (which OVER cannot carry).
std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

// The lines of a message text: each ends at a CR (an LF that follows it
// belongs to it) or at a lone LF.
std::vector<std::string_view> text_lines(std::string_view text) {
  // The views point into the message text, so that text must outlive them and stay unchanged.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.push_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // Text after the last line end still counts as a line, while a text that stops at a line end
  // adds no empty one here.
  if (start < text.size()) lines.push_back(text.substr(start));
  // Trailing empty lines (a text ending in NULs or blank lines) are dropped.
  while (!lines.empty() && lines.back().find_first_not_of(std::string_view("\0 ", 2)) == std::string_view::npos) {
    lines.pop_back();
  }
  return lines;
}

std::string_view trim(std::string_view s) {
  const std::size_t a = s.find_first_not_of(" \t");
  if (a == std::string_view::npos) return {};
  const std::size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// A kludge line's name and value: "MSGID: 1:2/3 abc" and "INTL 1:2/3 1:4/5"
// both read as a name and the rest.
struct Kludge {
  std::string_view name;
  std::string_view value;
};
// The first colon or blank ends the name. "INTL 1:2/3 1:4/5" stops at the blank, so the colons in
// its addresses stay in the value. Without either separator the whole line is the name and the
// value is empty.
Kludge split_kludge(std::string_view line) {
  const std::size_t end = line.find_first_of(": ");
  if (end == std::string_view::npos) return {line, {}};
  std::string_view rest = line.substr(end);
  if (rest.front() == ':') rest.remove_prefix(1);
  return {line.substr(0, end), trim(rest)};
}

// The header name X-FTN-NAME of a kludge named `name`: characters that a
// header name cannot hold become "-".
std::string ftn_header_name(std::string_view name) {
  std::string out = "X-FTN-";
  // Bytes above 0x7E fail this test whether char is signed or not, so the header name stays ASCII.
  for (char c : name) out.push_back(c > 0x20 && c < 0x7F && c != ':' ? c : '-');
  if (name.empty()) out += "KLUDGE";
  return out;
}

// The FidoNet address at the start of the MSGID origin, or in the last
// parentheses of an origin line.
std::optional<NetAddress> address_in(std::string_view text) {
  NetAddress a;
  if (!parse_address(text, a)) return std::nullopt;
  return a;
}

// Taking the last closing parenthesis and the nearest opening one before it skips parentheses in
// the free text: "Home (old) (2:250/1)" yields 2:250/1.
std::optional<NetAddress> origin_line_address(std::string_view line) {
  const std::size_t close = line.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  const std::size_t open = line.rfind('(', close);
  if (open == std::string_view::npos) return std::nullopt;
  return address_in(line.substr(open + 1, close - open - 1));
}

// A display name as a quoted string (RFC 5322), or encoded words when it
// is not ASCII.
std::string display_name(std::string_view name) {
  // An encoded word must stay outside quotes, since mail readers do not decode one within a quoted
  // string.
  if (!printable_ascii(name)) return header_text(name);
  std::string out = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// Body lines as format=flowed: long lines broken after a blank into lines
// of at most 76 characters where a blank allows; the trailing blanks of
// each original line removed (they would read as soft breaks); lines that
// begin with a blank, ">" or "From " stuffed with a blank.
std::vector<std::string> flowed(const std::vector<std::string>& lines) {
  constexpr std::size_t kWidth = 76;
  std::vector<std::string> out;
  // Stuffing comes after the cut, so a line of 76 characters may go out with 77. The receiver
  // takes the added blank off again.
  auto stuffed = [](std::string line) {
    if (!line.empty() && (line[0] == ' ' || line[0] == '>' || line.starts_with("From "))) line.insert(0, " ");
    return line;
  };
  for (const std::string& original : lines) {
    std::string_view rest = original;
    const std::size_t last = rest.find_last_not_of(' ');
    // A line of blanks alone becomes empty. Since the rest now ends in a non-blank, no cut can
    // fall on its last character, and the piece left after the loop is never empty.
    rest = last == std::string_view::npos ? std::string_view() : rest.substr(0, last + 1);
    while (utf8_length(rest) > kWidth) {
      // The byte offset of the character after the first kWidth.
      std::size_t limit = 0;
      for (std::size_t chars = 0; limit < rest.size(); ++limit) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so the limit
        // falls on the first byte of the 77th character, never inside one.
        if ((static_cast<unsigned char>(rest[limit]) & 0xC0) != 0x80 && chars++ == kWidth) break;
      }
      std::size_t cut = rest.rfind(' ', limit - 1);
      // With no usable blank inside the width, the line is cut at the next blank beyond it and
      // stays longer than 76 characters. A blank at offset 0 is passed over, as cutting there
      // would give a line holding nothing but that blank.
      if (cut == std::string_view::npos || cut == 0) cut = rest.find(' ', limit);
      if (cut == std::string_view::npos) break;
      // The blank at the cut stays at the end of the piece: that is the soft break by which a
      // reader joins the lines again.
      out.push_back(stuffed(std::string(rest.substr(0, cut + 1))));
      rest.remove_prefix(cut + 1);
    }
    out.push_back(stuffed(std::string(rest)));
  }
  return out;
}

}  // namespace

// Counts as if the time were UTC; a caller that knows the zone must subtract its offset, as
// make_article does for the posting time.
std::int64_t civil_seconds(const CivilTime& t) {
  return days_from_civil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

// The inverse of civil_seconds, again in years that start in March, so mp 0 is March and mp 10 and
// 11 are January and February of the next calendar year.
CivilTime civil_of_seconds(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  // Division truncates toward zero, so times before 1970 need a borrowed day: -1 becomes day -1
  // with 86399 seconds left, which is 1969-12-31 23:59:59.
  if (rest < 0) rest += 86400, --days;
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  CivilTime t;
  t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2));
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest / 60 % 60);
  t.second = static_cast<int>(rest % 60);
  return t;
}

std::string rfc5322_date(const CivilTime& t, std::optional<int> offset_minutes) {
  std::int64_t days = days_from_civil(t.year, t.month, t.day);
  // Adding 7 before the second modulo keeps the index from going negative for dates before 1970.
  // For 1991-03-05 the day number is 7733, which leaves 5, "Tue".
  const int weekday = static_cast<int>(((days % 7) + 7) % 7);
  // In RFC 5322 "-0000" says that the local zone is unknown, unlike "+0000", which states UTC.
  std::string zone = "-0000";
  if (offset_minutes) {
    // The sign is taken off first so that hours and minutes are both divided as positive numbers:
    // -210 prints as "-0330".
    const int m = *offset_minutes < 0 ? -*offset_minutes : *offset_minutes;
    zone = strprintf("%c%02d%02d", *offset_minutes < 0 ? '-' : '+', m / 60, m % 60);
  }
  // A month outside 1 to 12 is shown as "Jan", which keeps the index inside the table.
  const int month = t.month >= 1 && t.month <= 12 ? t.month - 1 : 0;
  return strprintf("%s, %02d %s %04d %02d:%02d:%02d %s", kWeekdays[weekday], t.day, kMonths[month], t.year, t.hour,
                   t.minute, t.second, zone.c_str());
}

// Gives minutes east of UTC. A value without a sign is positive, so "0530" gives 330 and "-0330"
// gives -210. Anything but four digits, more than 14 hours or more than 59 minutes gives none, and
// the zone then counts as unknown.
std::optional<int> tzutc_offset(std::string_view value) {
  value = trim(value);
  bool negative = false;
  if (!value.empty() && (value[0] == '-' || value[0] == '+')) {
    negative = value[0] == '-';
    value.remove_prefix(1);
  }
  if (value.size() != 4 || value.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  const int hours = (value[0] - '0') * 10 + (value[1] - '0');
  const int minutes = (value[2] - '0') * 10 + (value[3] - '0');
  if (hours > 14 || minutes > 59) return std::nullopt;
  const int offset = hours * 60 + minutes;
  return negative ? -offset : offset;
}

// The serial after the last blank becomes the left part and the origin the right: "1:2/3 abc"
// gives "<abc@1=3A2/3>". Splitting at the last blank lets the origin contain blanks of its own.
std::string message_id_of_msgid(std::string_view msgid) {
  msgid = trim(msgid);
  const std::size_t blank = msgid.rfind(' ');
  // A lone "=" marks a MSGID without an origin. Escaping cannot produce it, because there each "="
  // is followed by two hex digits.
  if (blank == std::string_view::npos) return "<" + escape_id_part(msgid) + "@=>";
  const std::string_view origin = trim(msgid.substr(0, blank));
  return "<" + escape_id_part(msgid.substr(blank + 1)) + "@" + escape_id_part(origin) + ">";
}

// Undoes message_id_of_msgid and puts origin and serial back in their first order. The blanks
// between them come back as a single one, however many the MSGID had.
std::optional<std::string> msgid_of_message_id(std::string_view message_id) {
  const auto parts = id_parts(message_id);
  if (!parts || parts->second == kMadeUpDomain) return std::nullopt;
  const std::optional<std::string> serial = unescape_id_part(parts->first);
  if (!serial) return std::nullopt;
  // This must be tested before unescaping, which would refuse the lone "=" as a broken escape.
  if (parts->second == "=") return *serial;
  const std::optional<std::string> origin = unescape_id_part(parts->second);
  if (!origin) return std::nullopt;
  return *origin + " " + *serial;
}

// Message 7 of group "A.B" becomes "<7.A.B@made-up.invalid>". The number comes first, so the first
// dot is always the separator, even when the group name has dots.
std::string made_up_message_id(std::string_view group, std::uint32_t number) {
  return strprintf("<%u.", number) + escape_id_part(group) + "@" + std::string(kMadeUpDomain) + ">";
}

std::optional<MadeUpId> made_up_id_of(std::string_view message_id) {
  const auto parts = id_parts(message_id);
  if (!parts || parts->second != kMadeUpDomain) return std::nullopt;
  const std::string_view left = parts->first;
  const std::size_t dot = left.find('.');
  // The largest 32-bit number has ten digits, so a longer run is refused here and the 64-bit sum
  // below cannot overflow before its range is checked.
  if (dot == std::string_view::npos || dot == 0 || dot > 10) return std::nullopt;
  const std::string_view digits = left.substr(0, dot);
  if (digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t number = 0;
  for (char c : digits) number = number * 10 + static_cast<std::uint64_t>(c - '0');
  if (number == 0 || number > 0xFFFFFFFFu) return std::nullopt;
  std::optional<std::string> group = unescape_id_part(left.substr(dot + 1));
  if (!group || group->empty()) return std::nullopt;
  return MadeUpId{std::move(*group), static_cast<std::uint32_t>(number)};
}

// Builds the local part from the name, with each run of other characters turned into one "_", so
// "John  Smith" gives John_Smith. The name itself is kept readable in front of the address.
std::string mail_address(std::string_view utf8_name, const NetAddress& a) {
  std::string local;
  for (char c : utf8_name) {
    if (plain_id_char(c) || c == '.') {
      local.push_back(c);
    } else if (local.empty() || local.back() != '_') {
      local.push_back('_');
    }
  }
  while (!local.empty() && (local.back() == '_' || local.back() == '.')) local.pop_back();
  while (!local.empty() && (local.front() == '_' || local.front() == '.')) local.erase(0, 1);
  // A name with no usable character, such as one written wholly outside ASCII, would otherwise
  // leave nothing before the "@".
  if (local.empty()) local = "sysop";
  // The parts run from the smallest to the largest, and point 0 is left out: 2:250/1.5 becomes
  // p5.f1.n250.z2.fidonet.org.
  std::string domain = a.point != 0 ? strprintf("p%u.", a.point) : std::string();
  domain += strprintf("f%u.n%u.z%u.fidonet.org", a.node, a.net, a.zone);
  return display_name(utf8_name) + " <" + local + "@" + domain + ">";
}

std::string header_text(std::string_view text) {
  if (printable_ascii(text)) return std::string(text);
  // Words of at most 45 bytes of UTF-8 (60 characters of base64), cut only
  // between characters.
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    // With its 12 characters of framing, a full word is 72 long, within the 75 that RFC 2047
    // allows. Moving the end back off continuation bytes keeps at least one byte, so the loop
    // always advances.
    std::size_t end = std::min(text.size(), start + 45);
    while (end < text.size() && end > start + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    // Readers drop the blank between two adjacent encoded words, so the split does not show in the
    // decoded text.
    if (!out.empty()) out.push_back(' ');
    out += "=?UTF-8?B?" + base64(text.substr(start, end - start)) + "?=";
    start = end;
  }
  return out;
}

namespace {

// The article of `message`; with `measure_only`, its head and overview
// only, its body measured but not made, unless a line is long enough to
// flow (none is then given).
std::optional<Article> make_article(const FtnMessage& message, const ArticlePlace& place, bool measure_only) {
  const std::vector<std::string_view> lines = text_lines(message.text);

  // The kludges first: the charset, the time zone and the identities decide
  // the rest.
  MessageCharset charset = place.default_charset;
  std::optional<int> offset;
  std::optional<std::string_view> msgid;
  std::optional<std::string_view> reply;
  std::optional<NetAddress> origin;
  for (std::string_view line : lines) {
    if (line.empty() || line[0] != '\x01') {
      if (line.starts_with(" * Origin:")) {
        // A later origin line replaces an earlier one, but only if it holds a readable address.
        // Quoted origin lines higher up thus give way to the message's own at the end.
        if (std::optional<NetAddress> a = origin_line_address(line)) origin = a;
      }
      continue;
    }
    const Kludge k = split_kludge(line.substr(1));
    if (k.name == "CHRS" || k.name == "CHARSET") {
      // An unknown charset name leaves the current choice standing.
      if (std::optional<MessageCharset> c = charset_of_chrs(k.value)) charset = *c;
    } else if (k.name == "TZUTC") {
      // The last TZUTC line counts, and an unreadable one clears an offset found before it.
      offset = tzutc_offset(k.value);
    } else if (k.name == "MSGID" && !msgid) {
      msgid = k.value;
    } else if (k.name == "REPLY" && !reply) {
      reply = k.value;
    }
  }
  // The author's address is sought in the MSGID first, then in the origin line, and last in the
  // stored header. A MSGID whose origin is not an address still serves for the Message-ID below.
  std::optional<NetAddress> author;
  if (msgid) author = address_in(*msgid);
  if (!author) author = origin;
  if (!author) author = message.header_origin;

  Article article;
  Overview& o = article.overview;
  const std::string from_name = to_utf8(message.from_name, charset);
  o.from = one_line(mail_address(from_name, author.value_or(NetAddress{})));
  o.subject = one_line(header_text(to_utf8(message.subject, charset)));
  o.date = rfc5322_date(message.date, offset);
  // The offset is subtracted to get UTC: 14:02 at an offset of 60 minutes was posted at 13:02.
  // Without a zone the local time is taken as UTC.
  o.posted = civil_seconds(message.date) - std::int64_t{offset.value_or(0)} * 60;
  o.message_id = msgid ? message_id_of_msgid(*msgid) : made_up_message_id(place.group, place.number);
  if (reply) o.references = message_id_of_msgid(*reply);
  o.xref = strprintf("mirlet %s:%u", place.group.c_str(), place.number);

  std::vector<std::string> ftn_headers;
  std::vector<std::string> body;
  bool long_lines = false;
  bool ascii = true;
  std::uint64_t body_bytes = 0;
  std::uint32_t body_lines = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (!line.empty() && line[0] == '\x01') {
      const Kludge k = split_kludge(line.substr(1));
      ftn_headers.push_back(ftn_header_name(k.name) + ": " + one_line(to_utf8(k.value, charset)));
    } else if (line.starts_with("SEEN-BY:")) {
      ftn_headers.push_back("X-FTN-SEEN-BY: " + one_line(to_utf8(trim(line.substr(8)), charset)));
    } else if (i == 0 && line.starts_with("AREA:")) {
      ftn_headers.push_back("X-FTN-AREA: " + one_line(to_utf8(trim(line.substr(5)), charset)));
    } else if (measure_only) {
      const Utf8Measure m = measure_utf8(line, charset);
      // Beyond 78 characters the body would be flowed, which changes its line and byte counts, so
      // measuring gives up. The limit must match the one in the branch below, or the overview
      // would disagree with the full article.
      if (m.chars > 78) return std::nullopt;
      ascii = ascii && m.printable_ascii;
      // The two extra bytes are the CR LF that ends each line on the wire.
      body_bytes += m.bytes + 2;
      ++body_lines;
    } else {
      body.push_back(to_utf8(line, charset));
      long_lines = long_lines || utf8_length(body.back()) > 78;
      ascii = ascii && printable_ascii(body.back());
    }
  }

  std::vector<std::string>& head = article.head;
  head.push_back("Path: fidonet!not-for-mail");
  head.push_back("From: " + o.from);
  head.push_back("Newsgroups: " + place.group);
  head.push_back("Subject: " + o.subject);
  head.push_back("Date: " + o.date);
  head.push_back("Message-ID: " + o.message_id);
  if (!o.references.empty()) head.push_back("References: " + o.references);
  head.push_back("Xref: " + o.xref);
  head.push_back("X-FTN-To: " + one_line(header_text(to_utf8(message.to_name, charset))));
  head.push_back("MIME-Version: 1.0");
  // The head describes the body, so all lines must have been seen before this header can be
  // written.
  head.push_back(std::string("Content-Type: text/plain; charset=") + (ascii ? "us-ascii" : "UTF-8") +
                 (long_lines ? "; format=flowed" : ""));
  head.push_back(std::string("Content-Transfer-Encoding: ") + (ascii ? "7bit" : "8bit"));
  for (std::string& h : ftn_headers) head.push_back(std::move(h));
  // One line over 78 characters makes the whole body flow, and then lines of 77 or 78 are broken
  // too.
  article.body = long_lines ? flowed(body) : std::move(body);
  // The full rendering is counted only now, because flowing may have added lines, blanks and line
  // ends. A measured body already has its totals.
  if (!measure_only) {
    body_lines = static_cast<std::uint32_t>(article.body.size());
    for (const std::string& b : article.body) body_bytes += b.size() + 2;
  }

  o.lines = body_lines;
  o.bytes = 2 + body_bytes;  // the empty line between head and body, and the body
  for (const std::string& h : head) o.bytes += h.size() + 2;
  return article;
}

}  // namespace

Article render_article(const FtnMessage& message, const ArticlePlace& place) {
  // Taking the value unchecked is sound because make_article returns none only while measuring.
  return *make_article(message, place, false);
}

// The body is empty when measuring succeeds but filled when the fallback renders everything, so
// callers should rely on the head and overview alone.
Article article_head(const FtnMessage& message, const ArticlePlace& place) {
  if (std::optional<Article> a = make_article(message, place, true)) return std::move(*a);
  return render_article(message, place);
}

Overview overview_of(const FtnMessage& message, const ArticlePlace& place) {
  if (std::optional<Article> a = make_article(message, place, true)) return std::move(a->overview);
  return render_article(message, place).overview;
}

// ":bytes" and ":lines" are answered from the overview, since no such lines exist in the head.
// Other names match without regard to case, and the first header of that name wins.
std::optional<std::string> header_value(const Article& article, std::string_view name) {
  if (name == ":bytes") return std::to_string(article.overview.bytes);
  if (name == ":lines") return std::to_string(article.overview.lines);
  for (const std::string& h : article.head) {
    // Only the first colon divides name from value, so colons in dates and addresses stay in the
    // value.
    const std::size_t colon = h.find(':');
    if (colon == std::string::npos || !host::equal_ignoring_case(std::string_view(h).substr(0, colon), name)) continue;
    return std::string(trim(std::string_view(h).substr(colon + 1)));
  }
  return std::nullopt;
}
