/*
 * Reads the raw text of a posted article into its groups, subject, answered Message-ID and one
 * UTF-8 body, or refuses it with words for the reader. The entry point splits head from body,
 * checks the head fields that can refuse the article, then hands the body to read_body, which
 * comes back to itself through read_entity for the parts of a multipart. A single text goes
 * through transfer encoding, charset and format=flowed in that order, as each step needs the
 * result of the one before. Nothing is kept between calls, and a refusal is an empty optional with
 * `problem` set.
 */
#include "nntp/posted_article.h"

#include <algorithm>

#include "compose/charset.h"
#include "host/ascii.h"
#include "host/charset_conversion.h"

namespace {

struct Header {
  std::string name;  // in lower case
  std::string value;
};

// The lines of `text`, each without its LF or CR LF.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // A text ending in LF gives no extra empty line: "a\r\nb\n" yields "a" and "b", because `start`
  // then equals the size.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Splits an entity into its header fields (folded lines unfolded) and its
// body, which begins after the first empty line.
void split_entity(std::string_view text, std::vector<Header>& headers, std::string_view& body) {
  std::size_t pos = 0;
  body = {};
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    // `next` is set apart from `end` so that it never passes the size. A last line of a lone CR
    // without LF counts as empty, and substr would throw if asked to start beyond the end.
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = next;
    if (line.empty()) {
      body = text.substr(pos);
      return;
    }
    // With no field before it, a line that starts with a blank cannot be a continuation and is
    // tried as a field of its own.
    if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {
      headers.back().value += " ";
      headers.back().value += trimmed(line);
      continue;
    }
    const std::size_t colon = line.find(':');
    // A line without a colon is passed over, not treated as an error.
    if (colon == std::string_view::npos) continue;
    headers.push_back(
        Header{host::lower_case(trimmed(line.substr(0, colon))), std::string(trimmed(line.substr(colon + 1)))});
  }
}

// The first field of that name, or null. `name` must be given in lower case, since it is compared
// byte for byte with stored names. The pointer leads into `headers`, which must neither grow nor
// go away while it is used.
const std::string* field(const std::vector<Header>& headers, std::string_view name) {
  for (const Header& h : headers) {
    if (h.name == name) return &h.value;
  }
  return nullptr;
}

// A Content-Type: the type/subtype in lower case and the parameters.
struct ContentType {
  std::string type = "text/plain";
  std::string charset;
  std::string format;
  std::string delsp;
  std::string boundary;
};

// Walks the value from ";" to ";", `pos` standing on the one before the next parameter.
// "Text/Plain; charset=KOI8-R" gives type "text/plain" and charset "koi8-r". A null header gives
// the defaults, and unknown parameters are dropped.
ContentType content_type_of(const std::string* header) {
  ContentType ct;
  if (header == nullptr) return ct;
  std::string_view v = *header;
  const std::size_t semi = v.find(';');
  ct.type = host::lower_case(trimmed(v.substr(0, semi)));
  if (ct.type.empty()) ct.type = "text/plain";
  std::size_t pos = semi;
  while (pos != std::string_view::npos && pos < v.size()) {
    const std::size_t start = pos + 1;
    const std::size_t eq = v.find('=', start);
    if (eq == std::string_view::npos) break;
    const std::string name = host::lower_case(trimmed(v.substr(start, eq - start)));
    std::size_t i = eq + 1;
    while (i < v.size() && v[i] == ' ') ++i;
    std::string value;
    if (i < v.size() && v[i] == '"') {
      ++i;
      // Inside quotes a ";" is part of the value and a backslash takes the next character as it
      // is, so boundary="a;b" gives a;b. The search for the next ";" therefore starts only after
      // the closing quote.
      while (i < v.size() && v[i] != '"') {
        if (v[i] == '\\' && i + 1 < v.size()) ++i;
        value.push_back(v[i++]);
      }
      pos = v.find(';', i);
    } else {
      pos = v.find(';', i);
      value = std::string(trimmed(v.substr(i, pos == std::string_view::npos ? std::string_view::npos : pos - i)));
    }
    if (name == "charset") ct.charset = host::lower_case(value);
    if (name == "format") ct.format = host::lower_case(value);
    if (name == "delsp") ct.delsp = host::lower_case(value);
    // The boundary keeps its letter case, because read_body compares it byte for byte with the
    // delimiter lines.
    if (name == "boundary") ct.boundary = value;
  }
  return ct;
}

// Returns -1 for anything that is no hex digit, so that the decoder can test both characters
// before it joins them.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Quoted-printable (RFC 2045 section 6.7); `header_form` reads "_" as a
// blank (RFC 2047's Q).  A "=" that begins no escape stays as it is.
std::string decode_quoted_printable(std::string_view text, bool header_form) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '_' && header_form) {
      out.push_back(' ');
    } else if (c != '=') {
      out.push_back(c);
    } else if (i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      // "=41" gives 4 * 16 + 1 = 65, the letter A. The loop's own step passes the "=" and the 2
      // added here passes the digits.
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      // A soft line break: "=" ending a line (blanks may follow it).
      std::size_t j = i + 1;
      while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
      if (j < text.size() && text[j] == '\r') ++j;
      if (j < text.size() && text[j] == '\n') {
        // `i` is left on the LF and the loop steps over it, so the whole break vanishes and the
        // two lines join.
        i = j;
      } else if (j == text.size()) {
        // A "=" with nothing but blanks after it up to the end of the text counts as a soft break
        // too.
        i = j;
      } else {
        out.push_back(c);
      }
    }
  }
  return out;
}

// Base64 (RFC 2045 section 6.8): characters outside the alphabet are
// passed over; none when what is left is no whole base64.
std::optional<std::string> decode_base64(std::string_view text) {
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  int padding = 0;
  for (char c : text) {
    int v = -1;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else if (c == '=') {
      ++padding;
      continue;
    } else {
      continue;
    }
    if (padding > 0) return std::nullopt;  // data after the padding
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    // Four characters of 6 bits make three bytes: "TWFu" has the values 19, 22, 5 and 46 and gives
    // "Man".
    if (++count == 4) {
      out.push_back(static_cast<char>((bits >> 16) & 0xFF));
      out.push_back(static_cast<char>((bits >> 8) & 0xFF));
      out.push_back(static_cast<char>(bits & 0xFF));
      bits = 0;
      count = 0;
    }
  }
  // A single character left over holds 6 bits, too few for a byte. Two hold 12 bits, of which the
  // low 4 are dropped, and three hold 18, of which the low 2 are dropped: "TQ" gives (19 * 64 +
  // 16) >> 4 = 77, "M". The number of "=" is not compared with this.
  if (count == 1) return std::nullopt;
  if (count == 2) out.push_back(static_cast<char>((bits >> 4) & 0xFF));
  if (count == 3) {
    out.push_back(static_cast<char>((bits >> 10) & 0xFF));
    out.push_back(static_cast<char>((bits >> 2) & 0xFF));
  }
  return out;
}

bool is_utf8(std::string_view s) {
  // The loop has no step of its own: next_code_point moves `i` on.
  for (std::size_t i = 0; i < s.size();) {
    if (!next_code_point(s, i)) return false;
  }
  return true;
}

// `bytes` of `charset` in UTF-8; without a charset, as said above.
std::optional<std::string> utf8_of(std::string_view bytes, const std::string& charset) {
  // Text declared us-ascii gets the same fallback as text without a charset, so 8-bit bytes do not
  // refuse it: a lone byte E9 is no UTF-8 and becomes U+00E9.
  if (charset.empty() || charset == "us-ascii") {
    if (is_utf8(bytes)) return std::string(bytes);
    return latin1_to_utf8(bytes);
  }
  if (charset == "utf-8" || charset == "utf8") {
    // A declared UTF-8 gets no fallback: malformed bytes give none, and the caller decides what
    // that means.
    if (is_utf8(bytes)) return std::string(bytes);
    return std::nullopt;
  }
  return host::to_utf8(bytes, charset);
}

// A format=flowed text unflowed (RFC 3676 section 4): a line ending in a
// blank goes on in the next line of the same quote depth (the blank
// dropped with DelSp=yes); the space that stuffs a line is taken off, and
// the signature line "-- " never flows.
std::string unflowed(std::string_view text, bool delsp) {
  std::string out;
  std::string paragraph;
  // -1 means that no paragraph is open; 0 is an open one without quote marks. "> one \n> two\n" is
  // gathered at depth 1 as "one two" and flushed as "> one two".
  int paragraph_depth = -1;
  auto flush = [&] {
    if (paragraph_depth < 0) return;
    if (paragraph_depth > 0) out.append(static_cast<std::size_t>(paragraph_depth), '>').append(" ");
    out += paragraph;
    out.push_back('\n');
    paragraph.clear();
    paragraph_depth = -1;
  };
  for (std::string_view line : lines_of(text)) {
    int depth = 0;
    while (!line.empty() && line.front() == '>') {
      ++depth;
      line.remove_prefix(1);
    }
    // The stuffing space goes before the test for a trailing blank, so a line of one blank becomes
    // empty and ends its paragraph.
    if (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    // A change of quote depth ends the paragraph even when the line before asked to go on.
    if (paragraph_depth >= 0 && depth != paragraph_depth) flush();
    const bool flowed = !line.empty() && line.back() == ' ' && line != "-- ";
    if (flowed && delsp) line.remove_suffix(1);
    paragraph_depth = depth;
    paragraph += line;
    if (!flowed) flush();
  }
  // A text whose last line ends in a blank still has its paragraph open here, and it would be lost
  // without this.
  flush();
  return out;
}

enum class Kind { text, html, other };

struct Entity {
  Kind kind = Kind::other;
  std::string text;  // UTF-8, of a text
};

// The text of the entity `text`, at multipart depth `depth`.  None, with
// `problem`, when it cannot be read.
std::optional<Entity> read_entity(std::string_view text, int depth, std::string& problem);

// Turns a body into one Entity by its Content-Type. Multiparts are cut at their boundary and the
// parts read in order; HTML and other types are returned by kind alone, without being decoded.
std::optional<Entity> read_body(const std::vector<Header>& headers, std::string_view body, int depth,
                                std::string& problem) {
  const ContentType ct = content_type_of(field(headers, "content-type"));
  if (ct.type.starts_with("multipart/")) {
    // The article itself is at depth 0, so multiparts at depths 0 to 3 are read and one at depth 4
    // is refused. This bounds the recursion, whose depth the posted text would otherwise choose.
    if (ct.boundary.empty() || depth >= 4) {
      problem = "a multipart body without a boundary (or nested too deep) cannot be read";
      return std::nullopt;
    }
    const std::string dash = "--" + ct.boundary;
    std::vector<std::string_view> parts;
    std::size_t start = std::string_view::npos;
    std::size_t pos = 0;
    bool closed = false;
    while (pos <= body.size() && !closed) {
      std::size_t end = body.find('\n', pos);
      if (end == std::string_view::npos) end = body.size();
      std::string_view line = body.substr(pos, end - pos);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.starts_with(dash)) {
        const std::string_view rest = trimmed(line.substr(dash.size()));
        // What follows the boundary must be nothing or "--". With the boundary "ab" the line
        // "--abc" leaves "c" and is ordinary text.
        if (rest.empty() || rest == "--") {
          // `start` is npos until the first delimiter, so the text before it belongs to no part.
          if (start != std::string_view::npos) parts.push_back(body.substr(start, pos - start));
          start = end + 1;
          closed = rest == "--";
        }
      }
      pos = end + 1;
    }
    std::vector<Entity> entities;
    for (std::string_view part : parts) {
      std::optional<Entity> e = read_entity(part, depth + 1, problem);
      if (!e) return std::nullopt;
      entities.push_back(std::move(*e));
    }
    const bool alternative = ct.type == "multipart/alternative";
    Entity joined;
    bool html = false;
    for (Entity& e : entities) {
      if (e.kind == Kind::html) {
        html = true;
        continue;
      }
      if (e.kind == Kind::other) {
        // In an alternative the other parts are versions of the same text and may be passed over.
        // Elsewhere dropping one would lose content unnoticed, so the article is refused.
        if (alternative) continue;
        problem = "a part that is no text (an attachment) cannot be carried into FidoNet";
        return std::nullopt;
      }
      if (joined.kind == Kind::text && alternative) continue;  // the first plain alternative
      joined.kind = Kind::text;
      joined.text += e.text;
      // Without this line end the next part would go on in the last line of this one.
      if (!joined.text.empty() && joined.text.back() != '\n') joined.text.push_back('\n');
    }
    // HTML is told apart from other kinds so that read_posted_article can give the reader the
    // fitting reason.
    if (joined.kind != Kind::text) joined.kind = html ? Kind::html : Kind::other;
    return joined;
  }
  Entity entity;
  if (ct.type == "text/html") {
    entity.kind = Kind::html;
    return entity;
  }
  if (ct.type != "text/plain") return entity;
  const std::string* cte = field(headers, "content-transfer-encoding");
  const std::string encoding = cte != nullptr ? host::lower_case(*cte) : std::string();
  std::string bytes;
  if (encoding == "quoted-printable") {
    bytes = decode_quoted_printable(body, false);
  } else if (encoding == "base64") {
    std::optional<std::string> decoded = decode_base64(body);
    if (!decoded) {
      problem = "the base64 of the body is broken";
      return std::nullopt;
    }
    bytes = std::move(*decoded);
  } else if (encoding.empty() || encoding == "7bit" || encoding == "8bit" || encoding == "binary") {
    bytes = std::string(body);
  } else {
    problem = "the body's transfer encoding " + encoding + " is not known";
    return std::nullopt;
  }
  std::optional<std::string> utf8 = utf8_of(bytes, ct.charset);
  if (!utf8) {
    problem = "the body is not text of the charset " + (ct.charset.empty() ? std::string("UTF-8") : ct.charset);
    return std::nullopt;
  }
  // Tested after the conversion to UTF-8, since text in a charset such as UTF-16 has zero bytes of
  // its own before it.
  if (utf8->find('\0') != std::string::npos) {
    problem = "the body holds a NUL byte: binary data is not carried";
    return std::nullopt;
  }
  entity.kind = Kind::text;
  entity.text = ct.format == "flowed" ? unflowed(*utf8, ct.delsp == "yes") : *utf8;
  return entity;
}

std::optional<Entity> read_entity(std::string_view text, int depth, std::string& problem) {
  std::vector<Header> headers;
  std::string_view body;
  split_entity(text, headers, body);
  return read_body(headers, body, depth, problem);
}

// The last "<...>" of `value`, or empty.
std::string last_message_id(std::string_view value) {
  // "<a@x> <b@y>" gives "<b@y>". The "<" is sought backwards from the last ">", so anything after
  // that is ignored.
  const std::size_t close = value.rfind('>');
  if (close == std::string_view::npos) return {};
  const std::size_t open = value.rfind('<', close);
  if (open == std::string_view::npos) return {};
  return std::string(value.substr(open, close - open + 1));
}

}  // namespace

// Each round looks for "=?charset?how?data?=" from `pos` on. In "=?utf-8?Q?a_b?=" q1 is 7, q2 is 9
// and end is 13, so the data is "a_b", decoded to "a b", and `pos` goes on at 15. Text outside the
// words is copied.
std::string decode_header_words(std::string_view value) {
  std::string out;
  std::size_t pos = 0;
  bool after_word = false;  // the blanks between two encoded words are dropped
  while (pos < value.size()) {
    const std::size_t start = value.find("=?", pos);
    if (start == std::string_view::npos) break;
    std::optional<std::string> decoded;
    const std::size_t q1 = value.find('?', start + 2);
    const std::size_t q2 = q1 == std::string_view::npos ? q1 : value.find('?', q1 + 1);
    const std::size_t end = q2 == std::string_view::npos ? q2 : value.find("?=", q2 + 1);
    // The encoding must be a single character between the two "?", otherwise this is no encoded
    // word.
    if (end != std::string_view::npos && q2 == q1 + 2) {
      std::string charset = host::lower_case(value.substr(start + 2, q1 - start - 2));
      charset = charset.substr(0, charset.find('*'));  // RFC 2231's language
      // Setting bit 0x20 turns "B" into "b" and "Q" into "q", so both cases are taken.
      const char how = static_cast<char>(value[q1 + 1] | 0x20);
      const std::string_view data = value.substr(q2 + 1, end - q2 - 1);
      std::optional<std::string> bytes;
      if (how == 'b') bytes = decode_base64(data);
      if (how == 'q') bytes = decode_quoted_printable(data, true);
      if (bytes) decoded = utf8_of(*bytes, charset);
    }
    const std::string_view between = value.substr(pos, start - pos);
    if (!decoded) {
      out += between;
      out += "=?";
      // Only the "=?" is passed, not the whole failed word, so an encoded word that begins further
      // on is still found.
      pos = start + 2;
      after_word = false;
      continue;
    }
    if (!(after_word && trimmed(between).empty())) out += between;
    out += *decoded;
    after_word = true;
    pos = end + 2;
  }
  if (pos < value.size()) out += value.substr(pos);
  return out;
}

std::optional<PostedArticle> read_posted_article(std::string_view text, std::string& problem) {
  std::vector<Header> headers;
  std::string_view body;
  split_entity(text, headers, body);
  PostedArticle article;
  const std::string* groups = field(headers, "newsgroups");
  if (groups == nullptr || trimmed(*groups).empty()) {
    problem = "the article has no Newsgroups header";
    return std::nullopt;
  }
  // A cancel or a replacement asks to take back or change a message
  // already sent, which FidoNet cannot do: it is not posted as a message of
  // its own.  (Followup-To names where readers should answer: the reader's
  // business, not the message's, so it is passed over.)
  if (field(headers, "control") != nullptr) {
    problem = "control messages (a cancel) are not carried: a message sent into FidoNet cannot be taken back";
    return std::nullopt;
  }
  if (field(headers, "supersedes") != nullptr) {
    problem = "an article that supersedes another is not carried: a message sent into FidoNet cannot be replaced, "
              "post a new one";
    return std::nullopt;
  }
  // Empty names, as in "a,,b", are skipped. A header of commas alone leaves the list empty, so
  // callers must check its size.
  std::string_view g = *groups;
  while (!g.empty()) {
    const std::size_t comma = g.find(',');
    const std::string_view name = trimmed(g.substr(0, comma));
    if (!name.empty()) article.newsgroups.emplace_back(name);
    if (comma == std::string_view::npos) break;
    g.remove_prefix(comma + 1);
  }
  if (const std::string* subject = field(headers, "subject")) article.subject = decode_header_words(*subject);
  if (const std::string* refs = field(headers, "references")) article.references = last_message_id(*refs);
  // In-Reply-To counts only when References is missing or holds no "<...>".
  if (article.references.empty()) {
    if (const std::string* in_reply = field(headers, "in-reply-to")) article.references = last_message_id(*in_reply);
  }
  std::optional<Entity> entity = read_body(headers, body, 0, problem);
  if (!entity) return std::nullopt;
  if (entity->kind == Kind::html) {
    problem = "an HTML article without a plain text part is not carried: post plain text";
    return std::nullopt;
  }
  if (entity->kind != Kind::text) {
    problem = "the article has no plain text";
    return std::nullopt;
  }
  // Line ends as LF alone.
  for (char c : entity->text) {
    if (c != '\r') article.body.push_back(c);
  }
  return article;
}
