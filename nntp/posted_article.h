// Articles a reader posts, read into what a FidoNet message is made of.
//
// The head gives the groups (Newsgroups), the subject (RFC 2047 words
// decoded) and the article answered (the last Message-ID of References, else
// In-Reply-To).  The body is one text: a text/plain entity, or the
// text/plain alternative of a multipart/alternative, or the text/plain parts
// of a multipart/mixed one after the other; quoted-printable and base64 are
// decoded, the charset (any iconv knows; without one, UTF-8 when the bytes
// are well-formed UTF-8, else ISO-8859-1) turned into UTF-8, and a
// format=flowed text (RFC 3676, DelSp too) unflowed into its paragraphs.
// An article with HTML and no plain text, with a part that is no text (an
// attachment), or whose body cannot be decoded is refused, in words saying
// why; so is a control message (a cancel) and one that supersedes another.
// Followup-To is left to the reader.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct PostedArticle {
  std::vector<std::string> newsgroups;  // as named, letter case kept
  std::string subject;                  // UTF-8
  std::string references;               // the Message-ID answered, "<...>", empty for none
  std::string body;                     // UTF-8, lines ended by LF
};

// The article `text` (its lines ended by LF or CR LF, no longer
// dot-stuffed).  None, with `problem` in words for the reader, when it
// cannot be carried.
std::optional<PostedArticle> read_posted_article(std::string_view text, std::string& problem);

// `value` of an unstructured header with its RFC 2047 encoded words
// ("=?koi8-r?B?...?=") in UTF-8; a word that cannot be decoded stays as it
// stands.
std::string decode_header_words(std::string_view value);
