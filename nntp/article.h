// FidoNet messages as Internet news articles (RFC 5536, RFC 3676).
//
// A message becomes an article thus:
//   From        "Name" <Name_With_Blanks_As_Underscores@p4.f3.n2.z1.fidonet.org>,
//               the FidoNet gateway form of the author's address (the
//               MSGID's origin, else the origin line's, else the header's);
//               a name that is not ASCII is an RFC 2047 word of UTF-8.
//   Date        the message's date and time, at the offset its TZUTC kludge
//               gives; "-0000" (offset unknown) without one.
//   Message-ID  made from the MSGID by message_id_of_msgid; only a message
//               without one gets a made-up one (made_up_message_id).
//   References  the Message-ID made from the REPLY kludge the same way.
//   Xref        "mirlet GROUP:NUMBER", so that readers need not ask for it.
//   X-FTN-NAME  one header for each kludge line (^ANAME: value), SEEN-BY
//               line (X-FTN-SEEN-BY) and AREA line; X-FTN-To the addressee.
//   body        the other lines, tear and origin lines included, in UTF-8
//               from the charset of the CHRS kludge (else the default), as
//               format=flowed when a line is longer than 78 characters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/address.h"
#include "nntp/charset.h"

// A date and time on the calendar, as a message gives it (no time zone).
struct CivilTime {
  int year = 1980;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// The seconds since 1970-01-01 00:00 of `time` taken as UTC.
std::int64_t civil_seconds(const CivilTime& time);

// The calendar time of `seconds` since 1970-01-01 00:00 UTC.
CivilTime civil_of_seconds(std::int64_t seconds);

// `time` in the form of RFC 5322 ("Tue, 05 Mar 1991 14:02:00 +0100") at the
// offset `offset_minutes` east of UTC; none writes "-0000".
std::string rfc5322_date(const CivilTime& time, std::optional<int> offset_minutes);

// The offset east of UTC, in minutes, that a TZUTC kludge's value gives
// ("0100", "+0100", "-0500"); none when it does not read so.
std::optional<int> tzutc_offset(std::string_view value);

// The Message-ID of a message whose MSGID kludge has the value `msgid`
// ("2:5020/1.4 1a2b3c4d"): "<SERIAL@ORIGIN>", the serial being the text
// after the last blank and the origin the text before it.  Each byte that
// is neither a letter, a digit nor one of !#$%&'*+-/?^_`{|}~ is written as
// "=XX" (its value in upper-case hexadecimal), and so is a dot that begins
// or ends a part or follows another dot, so that both parts are
// dot-atom-text: "<1a2b3c4d@2=3A5020/1.4>".  A value without a blank has
// the origin "=" ("<SERIAL@=>").
std::string message_id_of_msgid(std::string_view msgid);

// The MSGID value a Message-ID made by message_id_of_msgid came from; none
// for any other Message-ID (a made-up one among them).
std::optional<std::string> msgid_of_message_id(std::string_view message_id);

// The Message-ID given to message `number` of group `group` when it has no
// MSGID: "<NUMBER.GROUP@made-up.invalid>", GROUP escaped as above.
std::string made_up_message_id(std::string_view group, std::uint32_t number);

// The group and number of a made-up Message-ID; none for any other.
struct MadeUpId {
  std::string group;
  std::uint32_t number = 0;
};
std::optional<MadeUpId> made_up_id_of(std::string_view message_id);

// The mail form of a FidoNet name and address:
// "\"Joe Bloggs\" <Joe_Bloggs@p4.f3.n2.z1.fidonet.org>" (no p4. for point 0).
std::string mail_address(std::string_view utf8_name, const NetAddress& address);

// A message as it stands in the base or the netmail folder.
struct FtnMessage {
  std::string from_name;  // the header's bytes, in the message's charset
  std::string to_name;
  std::string subject;
  CivilTime date;
  std::optional<NetAddress> header_origin;  // the header's origin, when it has one
  std::string text;                         // lines ending in CR
};

// The overview fields of an article (RFC 3977's OVERVIEW.FMT), each without
// tab, CR or LF.
struct Overview {
  std::string subject;
  std::string from;
  std::string date;
  std::string message_id;
  std::string references;
  std::string xref;         // "mirlet GROUP:NUMBER", the Xref header's value
  std::uint64_t bytes = 0;  // of the article, each line ending in CR LF
  std::uint32_t lines = 0;  // of its body
  std::optional<std::int64_t> posted;  // seconds since 1970 UTC, when the offset is known or taken as UTC
};

struct Article {
  std::vector<std::string> head;  // header lines, without line ends
  std::vector<std::string> body;  // body lines, without line ends, not dot-stuffed
  Overview overview;
};

// Where an article stands and how it is read.
struct ArticlePlace {
  std::string group;
  std::uint32_t number = 0;
  MessageCharset default_charset = MessageCharset::cp437;  // for a message without CHRS
};

// The article of `message`.
Article render_article(const FtnMessage& message, const ArticlePlace& place);

// The overview of the article of `message`, as render_article gives it,
// made without making the body when no line of it needs to flow.
Overview overview_of(const FtnMessage& message, const ArticlePlace& place);

// The article of `message` with its head and overview as render_article
// gives them; its body may be left out (for HEAD and HDR).
Article article_head(const FtnMessage& message, const ArticlePlace& place);

// The value of header `name` (letter case ignored) of `article`, ":bytes"
// and ":lines" included; none when it has no such header.
std::optional<std::string> header_value(const Article& article, std::string_view name);

// `text` (UTF-8) as an unstructured header value: itself when it is
// printable ASCII, else RFC 2047 B-encoded words of UTF-8.
std::string header_text(std::string_view text);
