// Which other processes hold files open.
//
// A program that rewrites a shared file in place needs to know whether
// someone else works on it: a message editor that has the base open keeps
// its own idea of what the files hold.  The answer is read from Linux's
// /proc: for every process, each link of /proc/PID/fd is followed and its
// target's device and inode compared with those of the files asked about.
//
// What the answer cannot see: processes of other users, whose fd folder
// this process may not read (unless it runs as root); processes in another
// PID namespace; a file only mapped into memory with its descriptor closed.
// Where /proc is missing, no holder is found.  The answer is a snapshot: a
// process may open or close the files right after it was taken.
#pragma once

#include <string>
#include <vector>

namespace host {

struct FileHolder {
  int pid = 0;
  std::string name;  // its command name (/proc/PID/comm; control characters as '?'), empty when unreadable
};

// The processes other than this one that hold at least one of the existing
// files named by the DOS-form `dos_paths` open, each once, in pid order.
// Paths that name no file are passed over.
std::vector<FileHolder> processes_holding(const std::vector<std::string>& dos_paths);

}  // namespace host
