// Handing mail to a Binkley-style outbound (BSO) mailer such as binkd
// ("mailer bso").
//
// The `outbound` directory is the outbound of the boss's zone.  The boss
// 2:250/10 has files named by its net and node in 8 lower-case hex digits,
// `00fa000a`:
//   .flo .clo .hlo   flow files, normal, crash and hold: one path a line of
//                    what to send; "#path" is truncated to length 0 once sent
//                    (what ARCmail bundles use), "^path" deleted, a plain path
//                    left alone; the mailer overwrites a line's first
//                    character with "~" once the file is sent;
//   .out .cut .hut   a netmail packet waiting for the boss;
//   .bsy             the busy flag: whoever changes the boss's files holds it,
//                    created exclusively and holding its pid, and the mailer
//                    leaves the files alone while another program holds it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frame/address.h"

struct RunConfig;

// Which of the boss's files a run writes: crash with -c, hold with -h.
enum class Flavour { normal, crash, hold };
Flavour flavour_of(const RunConfig& config);

// The boss's files in the outbound directory, as DOS-form paths
// ("<outbound>00fa000a.flo").
std::string bso_base_path(const RunConfig& config, const NetAddress& node);
std::string flow_file_path(const RunConfig& config, const NetAddress& node, Flavour flavour);
std::string netmail_packet_path(const RunConfig& config, const NetAddress& node, Flavour flavour);

// One line of a flow file.
struct FlowLine {
  std::string text;      // the line as it stands, without its line end
  bool pending = false;  // not yet marked sent by the mailer
  std::string path;      // the path it names, without its prefix character
};

// The lines of the flow file `dos_path` (none when it does not exist; CR LF
// and LF line ends).  None, with the last error set, when it cannot be read.
std::optional<std::vector<FlowLine>> read_flow_file(const std::string& dos_path);

// The host paths the pending lines of all the boss's flow files name, the
// normal, crash and hold files in that order.
std::vector<std::string> pending_flow_paths(const RunConfig& config, const NetAddress& node);

// Adds the line `prefix` + `host_path` to the flow file `dos_path` unless a
// pending line names that path already, writing the file anew beside the
// old one and putting it in its place, through to the disk.  The caller
// holds the busy flag.  False, with the last error set, when it failed.
bool add_flow_line(const std::string& dos_path, std::string_view prefix, const std::string& host_path);

// The boss's busy flag, held for as long as the BusyFlag lives.
class BusyFlag {
 public:
  explicit BusyFlag(std::string dos_path) : path_(std::move(dos_path)) {}
  BusyFlag(BusyFlag&& other) noexcept : path_(std::exchange(other.path_, std::string())) {}
  BusyFlag& operator=(BusyFlag&& other) noexcept {
    std::swap(path_, other.path_);
    return *this;
  }
  BusyFlag(const BusyFlag&) = delete;
  // Removes the flag if it is still held (errors are only logged: a run that
  // ends early still lets the mailer go on).
  ~BusyFlag();

  // Removes the flag; false, with the last error set, when it could not be.
  bool release();

 private:
  std::string path_;  // empty once moved from
};

// Takes the boss's busy flag, waiting up to `wait_seconds` for a mailer or
// another program that holds it.  A stale flag is removed (and logged) and
// the flag taken: one that holds the pid of a process that no longer runs
// (a number beyond any pid included) or of this one, and any flag modified
// more than 12 hours ago, whatever it holds.  Until then a flag that names no
// process (empty, garbage, a sign, a directory, one that cannot be read) is
// held: a program may be writing it or may hold the boss's files that way,
// and a mailer's session never lasts half a day.  A stale directory is
// removed only when it is empty.  None when it is still held after the wait
// (or cannot be created or removed, with the last error set): the caller
// stops and changes none of the boss's files.
std::optional<BusyFlag> take_busy_flag(const RunConfig& config, const NetAddress& node, double wait_seconds);
