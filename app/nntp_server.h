// `mirlet nntp`: the news server over the Hudson base and the netmail
// folder.  `mirlet nntp` listens (on 127.0.0.1:1119 unless an `nntp
// listen` line says otherwise) and serves each reader in a process of its
// own; `mirlet nntp --inetd` serves one reader on standard input and
// output, as inetd or a systemd socket with Accept=yes starts it.
#pragma once

#include <string>
#include <vector>

struct RunConfig;

// Whether `args` ask for the news server: their first word is "nntp".
bool is_nntp_request(const std::vector<std::string>& args);

// Runs the news server with the arguments after "nntp" (--inetd and the
// -a and -f options) and `config` as the environment filled it in.
// Returns when the reader of --inetd is gone; the listening server runs
// until it is ended by a signal.  Nothing goes to standard output but the
// protocol, so that --inetd can speak it there.
void run_nntp(RunConfig& config, const std::vector<std::string>& args);
