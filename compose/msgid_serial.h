// The serial numbers of the MSGIDs MIRLET gives the messages it writes.
//
// A MSGID is the writer's address and an 8-digit hexadecimal serial that
// the address never uses twice; other systems take a second message with
// the same MSGID for a duplicate and drop it.  The last serial given out is
// kept in MSGID.SER in the home directory (the current one without a home
// directory), a record of 16 bytes: "MIRLETID", the serial (32 bits) and a
// check of the twelve bytes before it (32 bits), little-endian.  A serial is
// given out only once the file that records it is on the disk, so a run
// killed at any point leaves the next one a serial never used before.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The serial file of the home directory `home_dir` (none: the current
// directory).
std::string msgid_serial_path(const std::optional<std::string>& home_dir);

// A serial given out, or why none could be.
struct SerialReservation {
  std::optional<std::uint32_t> serial;
  std::string problem;  // when none: what is wrong, in words for the user (the path not named)
};

// Gives out the next serial of the file `path` and records it there, whole
// and written through to the disk, before it returns.  The next serial is
// the one after the last given out, or, when the clock has gone further,
// the time `now` (seconds since 1970, low 32 bits): a file removed or lost
// then starts over where no recent serial lies.  Never 0.  None, with the
// problem, when the file is not a serial record (damaged: it stays as it
// is, for the user to see to) or cannot be read or written.
SerialReservation reserve_msgid_serial(const std::string& path, std::int64_t now);

// What keeps the file `path` from giving a serial, as reserve_msgid_serial
// would say it, without changing anything; none when it can give one (or
// is not there yet).
std::optional<std::string> msgid_serial_problem(const std::string& path);

// The bytes of the serial file recording `serial`, and the serial a file's
// bytes record (none when they are no serial record).
std::string encode_serial_record(std::uint32_t serial);
std::optional<std::uint32_t> decode_serial_record(const std::string& bytes);
