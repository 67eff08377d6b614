/*
 * Keeps the last MSGID serial in a small checked file and gives out the next one.
 * reserve_msgid_serial reads the record, picks a number, replaces the file and only then returns
 * the number; msgid_serial_problem does the same read and writes nothing. Both go through
 * read_last_serial, which tells a file that is not there yet from one that is unreadable or
 * damaged.
 */
#include "compose/msgid_serial.h"

#include <array>
#include <cerrno>
#include <string_view>

#include "host/codec.h"
#include "host/error.h"
#include "host/file.h"

namespace {

constexpr std::string_view kMagic = "MIRLETID";
// 8 bytes of magic, 4 of serial and 4 of check. The 12 in the encoder and the decoder is the part
// before the check and must change along with this layout.
constexpr std::size_t kRecordSize = 16;

// FNV-1a over `bytes`: a bit flipped or a byte lost anywhere shows.
std::uint32_t check_of(std::span<const std::uint8_t> bytes) {
  std::uint32_t hash = 2166136261u;
  for (std::uint8_t b : bytes) {
    hash ^= b;
    // The product wraps at 32 bits, as the hash intends.
    hash *= 16777619u;
  }
  return hash;
}

}  // namespace

std::string msgid_serial_path(const std::optional<std::string>& home_dir) {
  return home_dir ? *home_dir + "\\MSGID.SER" : std::string("MSGID.SER");
}

std::string encode_serial_record(std::uint32_t serial) {
  std::array<std::uint8_t, kRecordSize> bytes{};
  host::ByteWriter out(bytes);
  out.put_text(kMagic, kMagic.size());
  out.put_u32(serial);
  // The check is computed from `bytes` as the two puts above have left them, so it has to come
  // last.
  out.put_u32(check_of(std::span<const std::uint8_t>(bytes).first(12)));
  return std::string(bytes.begin(), bytes.end());
}

std::optional<std::uint32_t> decode_serial_record(const std::string& bytes) {
  // Tested first, so that the reads below cannot run past the end.
  if (bytes.size() != kRecordSize) return std::nullopt;
  const std::span<const std::uint8_t> record(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  host::ByteReader in(record);
  if (in.get_text(kMagic.size()) != kMagic) return std::nullopt;
  const std::uint32_t serial = in.get_u32();
  if (in.get_u32() != check_of(record.first(12))) return std::nullopt;
  return serial;
}

namespace {

// The last serial the file `path` records: none for no file; the problem
// when it cannot be read or is no serial record.
struct LastSerial {
  std::optional<std::uint32_t> serial;
  std::string problem;
};

LastSerial read_last_serial(const std::string& path) {
  LastSerial result;
  std::optional<host::File> file = host::open_file(path, host::OpenMode::read);
  if (!file) {
    // A missing file is no problem: both fields stay empty, and the serials start from the clock.
    if (host::last_error() != ENOENT) {
      result.problem = "the serial file of the MSGIDs cannot be opened: " + host::last_error_text();
    }
    return result;
  }
  // One byte more than a record is asked for, so that a longer file shows: 17 bytes read are
  // refused by the decoder.
  std::string bytes(kRecordSize + 1, '\0');
  const std::optional<std::size_t> n = file->read(bytes.data(), bytes.size());
  if (!n) {
    result.problem = "the serial file of the MSGIDs cannot be read: " + host::last_error_text();
    return result;
  }
  bytes.resize(*n);
  result.serial = decode_serial_record(bytes);
  if (!result.serial) {
    result.problem =
        "the serial file of the MSGIDs is damaged: it does not hold the serial of the last MSGID given (restore "
        "it from a backup; deleted, the serials start again from the clock)";
  }
  return result;
}

}  // namespace

std::optional<std::string> msgid_serial_problem(const std::string& path) {
  LastSerial last = read_last_serial(path);
  if (last.problem.empty()) return std::nullopt;
  return last.problem;
}

SerialReservation reserve_msgid_serial(const std::string& path, std::int64_t now) {
  SerialReservation result;
  const LastSerial read = read_last_serial(path);
  if (!read.problem.empty()) {
    result.problem = read.problem;
    return result;
  }
  const std::optional<std::uint32_t>& last = read.serial;
  std::uint32_t next = static_cast<std::uint32_t>(now);
  // With 1002 recorded, a clock at 5 gives 1003 and a clock at 2000 gives 2000. After 0xFFFFFFFF
  // the sum wraps to 0 and cannot win here, hence the next line.
  if (last && *last + 1 > next) next = *last + 1;
  if (last && *last + 1 == 0) next = 1;  // 32 bits used up: round again, past 0
  // Still 0 only when nothing is recorded and the clock's low 32 bits are 0.
  if (next == 0) next = 1;
  const std::string record = encode_serial_record(next);
  // MSGID.SER becomes MSGID.$$$ in the same directory; `path` must end in a three-letter
  // extension.
  const std::string temporary = path.substr(0, path.size() - 3) + "$$$";
  if (!host::replace_contents(temporary, path, record.data(), record.size())) {
    result.problem = "the serial file of the MSGIDs cannot be written: " + host::last_error_text();
    return result;
  }
  result.serial = next;
  return result;
}
