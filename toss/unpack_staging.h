// The packets of one bundle on their way into the inbound directory.
//
// Whatever unpacks a bundle (the ZIP reader of MIRLET, or an unpacker
// program) leaves each packet it takes under a staging name in the inbound
// directory: a hidden name (".MIRLET.<n>.UNP") that the packet search and
// other programs pass over.  Only once every packet of the bundle is staged
// and on the disk are they given their names (bundles.h), so a bundle is
// taken whole or not at all.
//
// What is taken from a bundle: regular files whose base name ends in ".PKT"
// (any case).  The directory part of a member's name is dropped ("../x.pkt",
// "/abs/y.PKT" and "sub\z.pkt" all land in the inbound directory as their
// base names).  A bundle may unpack to at most unpack_limit() bytes and
// kPacketsPerBundleMax packets; a larger one is refused.  When it is the
// room on the disk that refuses it (not kUnpackedBytesMax), the bundle is
// not at fault: it waits, whole and under its name, for a run with room.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/disk.h"
#include "host/file.h"
#include "toss/bundle_format.h"  // names_a_packet(), what is taken

// The most bytes one bundle may unpack to, whatever room the disk has.
inline constexpr std::uint64_t kUnpackedBytesMax = std::uint64_t{1} << 30;
// The room a bundle leaves free on the inbound's file system, for the base
// and the netmail the toss is about to write.
inline constexpr std::uint64_t kFreeSpaceMargin = std::uint64_t{16} << 20;
// The most packets taken from one bundle: its journal record stays small.
inline constexpr std::size_t kPacketsPerBundleMax = 4096;

// The bytes a bundle may unpack to on a file system with `free` room (none
// when the room is not known).
std::uint64_t unpack_limit(const std::optional<host::DiskFree>& free);

// True when the file system that holds the directory `dir` (a DOS prefix)
// has more than kFreeSpaceMargin free, or its room is not known.  The toss
// takes a packet or a bundle only then.
bool has_room_beyond_margin(const std::string& dir);

// Fatal error 18 when the last error of the host is ENOSPC, else 3: what
// ends the run when a staged packet cannot be written.
[[noreturn]] void staging_write_failed();

// The base name of the member name `member`: what follows its last "/" or
// "\".
std::string_view member_base_name(std::string_view member);

// One packet taken from a bundle.
struct StagedPacket {
  std::string staged;  // its staging name in the inbound directory
  std::string member;  // its name in the bundle
};

// The packets of the bundle being unpacked.
struct Staging {
  std::string inbound;           // the inbound directory (a DOS prefix)
  std::uint64_t byte_limit = 0;  // unpack_limit() of the bundle
  // Set with a refusal that the room on the disk alone made (more bytes
  // than the room allows, an unpacker that failed on a full disk): the
  // bundle itself may be whole.
  bool wants_room = false;
  std::uint64_t bytes = 0;       // the bytes staged so far
  std::uint32_t next_number = 1;
  std::vector<StagedPacket> packets;
};

// Logs that the file at `path` (a bundle or its journal) cannot be read, with
// the host's last error, and stops with fatal error 3.
[[noreturn]] void unreadable(const std::string& path);

// True when `name` is a staging name of the form create_staged_packet and
// move_to_staging give.
bool is_staged_packet_name(std::string_view name);

// The pattern of every staging name in `inbound`, for a hidden search.
std::string staged_packet_pattern(const std::string& inbound);

// Creates the next free staging file for the member `member` and records
// it.  Fatal error 3 when it cannot be created.
host::File create_staged_packet(Staging& staging, std::string_view member);

// Moves the file `from` to the next free staging name for the member
// `member` and records it.  Fatal error 3 when it cannot be moved.
void move_to_staging(Staging& staging, const std::string& from, std::string_view member);

// Writes the staged packets of `staging` and their names through to the
// disk (host::sync_files_in).  False, with the last error set, when a sync
// failed.
bool sync_staged_packets(const Staging& staging);

// Deletes every staged packet of a bundle that is refused.  Fatal error 28
// when one cannot be deleted (the next run's recovery deletes it).
void discard_staged(Staging& staging);
