#include "toss/unpack_staging.h"

#include <cerrno>

#include "frame/fatal.h"
#include "frame/log.h"
#include "frame/text.h"
#include "host/error.h"
#include "host/folder.h"
#include "host/path.h"

namespace {

constexpr std::string_view kStagingPrefix = ".MIRLET.";
constexpr std::string_view kStagingExtension = ".UNP";

std::string staged_name(std::uint32_t number) {
  return std::string(kStagingPrefix) + std::to_string(number) + std::string(kStagingExtension);
}

}  // namespace

std::uint64_t unpack_limit(const std::optional<host::DiskFree>& free) {
  if (!free) return kUnpackedBytesMax;
  const std::uint64_t room = free->available_units * free->unit_bytes;
  return room <= kFreeSpaceMargin ? 0 : std::min(kUnpackedBytesMax, room - kFreeSpaceMargin);
}

bool has_room_beyond_margin(const std::string& dir) {
  return unpack_limit(host::free_space_of(dir)) > 0;
}

[[noreturn]] void staging_write_failed() {
  fatal_error(host::last_error() == ENOSPC ? FatalError::disk_full : FatalError::unpack_packet);
}

std::string_view member_base_name(std::string_view member) {
  const std::size_t cut = member.find_last_of("/\\");
  return cut == std::string_view::npos ? member : member.substr(cut + 1);
}

[[noreturn]] void unreadable(const std::string& path) {
  log_problem("Unable to read %s: %s", shown_path(path).c_str(), host::last_error_text().c_str());
  fatal_error(FatalError::unpack_packet);
}

bool is_staged_packet_name(std::string_view name) {
  if (name.size() <= kStagingPrefix.size() + kStagingExtension.size()) return false;
  if (!name.starts_with(kStagingPrefix) || !name.ends_with(kStagingExtension)) return false;
  const std::string_view number =
      name.substr(kStagingPrefix.size(), name.size() - kStagingPrefix.size() - kStagingExtension.size());
  if (number.empty() || number.size() > 10 || number.front() == '0') return false;
  std::uint64_t value = 0;
  for (char c : number) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value <= 0xFFFFFFFFu;
}

std::string staged_packet_pattern(const std::string& inbound) {
  return inbound + std::string(kStagingPrefix) + "*" + std::string(kStagingExtension);
}

host::File create_staged_packet(Staging& staging, std::string_view member) {
  for (;;) {
    const std::string name = staged_name(staging.next_number++);
    std::optional<host::File> file = host::open_file(staging.inbound + name, host::OpenMode::create_new);
    if (file) {
      staging.packets.push_back(StagedPacket{name, std::string(member)});
      return std::move(*file);
    }
    // A name taken by a file that no recovery removed is passed over.
    if (host::last_error() == EEXIST) continue;
    log_problem("Unable to create %s: %s", shown_path(staging.inbound + name).c_str(), host::last_error_text().c_str());
    staging_write_failed();
  }
}

void move_to_staging(Staging& staging, const std::string& from, std::string_view member) {
  for (;;) {
    const std::string name = staged_name(staging.next_number++);
    if (host::rename_file(from, staging.inbound + name)) {
      staging.packets.push_back(StagedPacket{name, std::string(member)});
      return;
    }
    if (host::last_error() == EEXIST) continue;
    log_problem("Unable to move %s to %s: %s", shown_path(from).c_str(), shown_path(staging.inbound + name).c_str(),
                host::last_error_text().c_str());
    fatal_error(FatalError::unpack_packet);
  }
}

bool sync_staged_packets(const Staging& staging) {
  std::optional<host::Folder> inbound = host::open_folder(staging.inbound);
  if (!inbound) return false;
  std::vector<std::string> names;
  for (const StagedPacket& packet : staging.packets) names.push_back(host::created_name(packet.staged));
  return host::sync_files_in(*inbound, names);
}

void discard_staged(Staging& staging) {
  while (!staging.packets.empty()) {
    const std::string path = staging.inbound + staging.packets.back().staged;
    if (host::resolve_existing(path) && !host::delete_file(path)) {
      log_problem("Unable to delete %s: %s", shown_path(path).c_str(), host::last_error_text().c_str());
      fatal_error(FatalError::remove_tossed);
    }
    staging.packets.pop_back();
  }
  staging.bytes = 0;
}
