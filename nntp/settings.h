// The settings of the news server: the `nntp` lines of the control file.
//
//   nntp listen ADDRESS:PORT      where `mirlet nntp` listens (127.0.0.1:1119;
//                                 an IPv6 address in brackets: [::1]:1119)
//   nntp user LOGIN PASSWORD NAME...  a reader who may log in, and the
//                                 FidoNet name whose netmail is theirs
//   nntp charset NAME             the charset of messages without CHRS (CP437)
//   nntp connections N            the most readers at once (1..1000; 16)
//   nntp timeout SECONDS          how long a reader may stay silent (1..86400; 600)
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nntp/charset.h"

struct NntpUser {
  std::string login;
  std::string password;
  std::string name;  // the FidoNet name, as the messages spell it
};

struct NntpSettings {
  std::string listen_host = "127.0.0.1";
  int listen_port = 1119;
  std::vector<NntpUser> users;
  MessageCharset default_charset = MessageCharset::cp437;
  int max_connections = 16;
  int idle_seconds = 600;
};

// Applies the `nntp` line `line` (the whole line, keyword included) to
// `settings`.  None when it took effect; else, in words for the user, why
// it was passed over (the settings are then as they were).
std::optional<std::string> apply_nntp_line(NntpSettings& settings, std::string_view line);

// The user with login `login`, or null.
const NntpUser* find_user(const NntpSettings& settings, std::string_view login);
