// hudson_editor: a message editor for the tests, which saves new messages
// into a Hudson base the way GoldED+ does while MIRLET works on it.
//
// Each save takes a classic fcntl write lock on byte 407 of MSGINFO.BBS
// (blocking with F_SETLKW, or polling with F_SETLK and a short sleep), reads
// the info record, the index and the lengths of MSGHDR.BBS and MSGTXT.BBS
// afresh, appends the message (text blocks behind the end of MSGTXT.BBS,
// header, index and addressee records at the next position), writes the
// info record counting it, appends its position to ECHOMAIL.BBS and lets the
// lock go.  The messages are local echomail not yet sent, named by
// testing/hudson_editor.h.
//
//   hudson_editor --base=DIR [--saves=N] [--board=B] [--run=NAME]
//                 [--pause-ms=P] [--mode=wait|poll] [--poll-ms=Q]
//                 [--unlock-request-ms=X] [--start-when-locked=S]
//                 [--count-waiting=yes] [--hold-ms=H]
//
// --mode=poll polls every Q ms (1) instead of waiting in the kernel.  With
// --unlock-request-ms, a save that has waited X ms for the lock creates
// MBUNLOCK.NOW in the base folder, and deletes it once it has the lock.
// --start-when-locked waits up to S seconds for another program to hold the
// lock before the first save.  --count-waiting has each save count, under
// the lock and before it adds its message, the local messages that wait to
// be sent (marked unexported).  --hold-ms only takes the lock, says
// "locked", holds it H ms, lets it go and says "released".
//
// Every save prints "save I position P number N waited W at T", and
// " waiting U" with --count-waiting=yes: W is how long it waited for the lock,
// T when it was done, in seconds of the system's monotonic clock
// (CLOCK_MONOTONIC, as std::chrono::steady_clock).
// Each time the base, under the lock, is not consistent at its end (index
// files of another length than the headers, a highest number or a text end
// that the last message does not match), a line on standard error says so
// and the program ends with exit code 4 after its saves; 2 is a failed
// system call, 3 a lock never seen, 1 a bad argument.
#include "testing/hudson_editor.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "msgbase/hudson_records.h"

namespace {

struct Options {
  std::string base;
  int saves = 1;
  int board = 1;
  std::string run = "1";
  double pause_ms = 0;
  bool poll = false;
  double poll_ms = 1;
  double unlock_request_ms = -1;  // never
  double start_when_locked = 0;   // start at once
  double hold_ms = -1;            // saves
  bool count_waiting = false;
};

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "hudson_editor: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(2);
}

double now_seconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void sleep_ms(double ms) {
  if (ms <= 0) return;
  timespec t{};
  t.tv_sec = static_cast<time_t>(ms / 1000);
  t.tv_nsec = static_cast<long>((ms - static_cast<double>(t.tv_sec) * 1000) * 1e6);
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// The names of the base folder's files, in whatever letter case they have
// there (MIRLET may have created them in lower case), read once a save.
std::vector<std::string> names_in(const Options& o) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(o.base.c_str())) {
    while (dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
    closedir(dir);
  }
  return names;
}

// Opens the file `name` of the base folder, as `names` spell it, or in upper
// case when it is not there.
int open_file(const Options& o, const std::vector<std::string>& names, const char* name, int flags) {
  std::string path = o.base + "/" + name;
  for (const std::string& have : names) {
    if (strcasecmp(have.c_str(), name) == 0) path = o.base + "/" + have;
  }
  const int fd = open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) fail("cannot open " + path);
  return fd;
}

std::uint64_t length_of(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) fail("cannot stat");
  return static_cast<std::uint64_t>(st.st_size);
}

void write_at(int fd, std::uint64_t offset, const void* data, std::size_t size) {
  if (pwrite(fd, data, size, static_cast<off_t>(offset)) != static_cast<ssize_t>(size)) fail("cannot write");
}

// Reads `size` bytes at `offset`; what lies beyond the end stays zero.
std::vector<std::uint8_t> read_at(int fd, std::uint64_t offset, std::size_t size) {
  std::vector<std::uint8_t> bytes(size, 0);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = pread(fd, bytes.data() + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail("cannot read");
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return bytes;
}

struct flock base_lock_of(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(kBaseLockOffset);
  lock.l_len = static_cast<off_t>(kBaseLockLength);
  return lock;
}

// Takes the classic write lock on MSGINFO.BBS's byte 407 through `info`;
// returns how long it waited, in seconds.
double take_lock(const Options& o, int info) {
  const double start = now_seconds();
  const std::string request = o.base + "/MBUNLOCK.NOW";
  bool requested = false;
  bool block = !o.poll && o.unlock_request_ms < 0;
  for (;;) {
    struct flock lock = base_lock_of(F_WRLCK);
    if (fcntl(info, block ? F_SETLKW : F_SETLK, &lock) == 0) break;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EACCES) fail("cannot lock MSGINFO.BBS");
    if (o.unlock_request_ms >= 0 && !requested && (now_seconds() - start) * 1000 >= o.unlock_request_ms) {
      const int fd = open(request.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0 || close(fd) != 0) fail("cannot create " + request);
      requested = true;
      block = !o.poll;
      continue;
    }
    sleep_ms(o.poll_ms);
  }
  const double waited = now_seconds() - start;
  if (requested && unlink(request.c_str()) != 0) fail("cannot delete " + request);
  return waited;
}

void release_lock(int info) {
  struct flock lock = base_lock_of(F_UNLCK);
  if (fcntl(info, F_SETLK, &lock) != 0) fail("cannot unlock MSGINFO.BBS");
}

// Waits up to `seconds` until another program holds the lock.
bool wait_until_locked(const Options& o, double seconds) {
  const int info = open_file(o, names_in(o), "MSGINFO.BBS", O_RDWR | O_CREAT);
  const double start = now_seconds();
  bool held = false;
  while (!held && now_seconds() - start < seconds) {
    struct flock lock = base_lock_of(F_WRLCK);
    if (fcntl(info, F_GETLK, &lock) != 0) fail("cannot look at the lock of MSGINFO.BBS");
    held = lock.l_type != F_UNLCK;
    if (!held) sleep_ms(0.5);
  }
  close(info);
  return held;
}

// Saves message `i`; returns the number of faults it found in the base.
int save(const Options& o, int i) {
  const int info = open_file(o, names_in(o), "MSGINFO.BBS", O_RDWR | O_CREAT);
  const double waited = take_lock(o, info);

  // Read under the lock: the other program may have created or replaced a
  // file meanwhile.
  const std::vector<std::string> names = names_in(o);
  const int hdr = open_file(o, names, "MSGHDR.BBS", O_RDWR | O_CREAT);
  const int txt = open_file(o, names, "MSGTXT.BBS", O_RDWR | O_CREAT);
  const int idx = open_file(o, names, "MSGIDX.BBS", O_RDWR | O_CREAT);
  const int toidx = open_file(o, names, "MSGTOIDX.BBS", O_RDWR | O_CREAT);
  const std::vector<std::uint8_t> info_bytes = read_at(info, 0, kInfoRecordSize);
  InfoRecord record = decode_info(std::span<const std::uint8_t, kInfoRecordSize>(info_bytes.data(), kInfoRecordSize));
  const std::uint64_t hdr_length = length_of(hdr);
  const std::uint64_t txt_length = length_of(txt);
  const std::uint64_t position = hdr_length / kHeaderRecordSize;
  const std::vector<std::uint8_t> index = read_at(idx, 0, static_cast<std::size_t>(length_of(idx)));

  // What the base looks like at its end, where the last writer stopped.
  std::vector<std::string> faults;
  if (hdr_length % kHeaderRecordSize != 0) faults.push_back("MSGHDR.BBS ends in a part of a record");
  if (index.size() != position * kIndexRecordSize) {
    faults.push_back("MSGIDX.BBS holds " + std::to_string(index.size() / kIndexRecordSize) + " records for " +
                     std::to_string(position) + " headers");
  }
  if (length_of(toidx) != position * kToIndexRecordSize) faults.push_back("MSGTOIDX.BBS has another length");
  if (position > 0) {
    const std::vector<std::uint8_t> last = read_at(hdr, (position - 1) * kHeaderRecordSize, kHeaderRecordSize);
    const HeaderRecord h =
        decode_header(std::span<const std::uint8_t, kHeaderRecordSize>(last.data(), kHeaderRecordSize));
    if (h.msg_num != record.high_msg) {
      faults.push_back("the last message is number " + std::to_string(h.msg_num) + ", the highest " +
                       std::to_string(record.high_msg));
    }
    const std::uint64_t text_end =
        (std::uint64_t{h.start_block} + static_cast<std::uint64_t>(h.num_blocks)) * kTextBlockSize;
    if (text_end != txt_length) {
      faults.push_back("the last text ends at " + std::to_string(text_end) + ", MSGTXT.BBS at " +
                       std::to_string(txt_length));
    }
  }
  long waiting = -1;
  if (o.count_waiting) {
    waiting = 0;
    const std::vector<std::uint8_t> headers = read_at(hdr, 0, static_cast<std::size_t>(position * kHeaderRecordSize));
    // Only the attribute byte of each record is looked at, so that the count
    // keeps the lock no longer than a save.
    constexpr std::size_t kAttrAt = 24;
    for (std::uint64_t p = 0; p < position; ++p) {
      const std::uint8_t attr = headers[p * kHeaderRecordSize + kAttrAt];
      if ((attr & (kAttrLocal | kAttrUnexported | kAttrDeleted)) == (kAttrLocal | kAttrUnexported)) ++waiting;
    }
  }
  for (const std::string& fault : faults) {
    std::fprintf(stderr, "save %d found the base inconsistent under the lock: %s\n", i, fault.c_str());
  }

  const std::string text = testing_support::editor_save_text(o.run, i);
  const std::uint64_t start_block = (txt_length + kTextBlockSize - 1) / kTextBlockSize;
  const std::size_t blocks = (text.size() + kTextBlockChars - 1) / kTextBlockChars;
  std::vector<std::uint8_t> block_bytes(blocks * kTextBlockSize, 0);
  for (std::size_t b = 0; b < blocks; ++b) {
    encode_text_block_into(
        std::span<std::uint8_t, kTextBlockSize>(block_bytes.data() + b * kTextBlockSize, kTextBlockSize),
        std::string_view(text).substr(b * kTextBlockChars, kTextBlockChars));
  }
  write_at(txt, start_block * kTextBlockSize, block_bytes.data(), block_bytes.size());

  HeaderRecord h;
  h.msg_num = static_cast<std::uint16_t>(record.high_msg + 1);
  h.start_block = static_cast<std::uint16_t>(start_block);
  h.num_blocks = static_cast<std::int16_t>(blocks);
  h.msg_attr = kAttrLocal | kAttrUnexported;
  h.board = static_cast<std::uint8_t>(o.board);
  h.post_time = "14:02";
  h.post_date = "12-22-26";
  h.to_name = testing_support::kEditorTo;
  h.from_name = testing_support::kEditorFrom;
  h.subject = testing_support::editor_save_subject(o.run, i);
  const auto header_bytes = encode_header(h);
  write_at(hdr, position * kHeaderRecordSize, header_bytes.data(), header_bytes.size());
  const auto index_bytes = encode_index(IndexRecord{h.msg_num, h.board});
  write_at(idx, position * kIndexRecordSize, index_bytes.data(), index_bytes.size());
  const auto to_bytes = encode_to_index(h.to_name);
  write_at(toidx, position * kToIndexRecordSize, to_bytes.data(), to_bytes.size());

  record.high_msg = h.msg_num;
  record.total_active = static_cast<std::int16_t>(record.total_active + 1);
  record.active[static_cast<std::size_t>(o.board - 1)] =
      static_cast<std::int16_t>(record.active[static_cast<std::size_t>(o.board - 1)] + 1);
  const auto new_info = encode_info(record);
  write_at(info, 0, new_info.data(), new_info.size());

  const int echomail = open_file(o, names, "ECHOMAIL.BBS", O_WRONLY | O_CREAT | O_APPEND);
  const std::uint8_t entry[2] = {static_cast<std::uint8_t>(position & 0xFF), static_cast<std::uint8_t>(position >> 8)};
  if (write(echomail, entry, sizeof entry) != static_cast<ssize_t>(sizeof entry)) fail("cannot write ECHOMAIL.BBS");
  for (int fd : {echomail, toidx, idx, txt, hdr}) {
    if (close(fd) != 0) fail("cannot close");
  }
  release_lock(info);
  if (close(info) != 0) fail("cannot close MSGINFO.BBS");
  std::printf("save %d position %llu number %u waited %.4f at %.4f", i, static_cast<unsigned long long>(position),
              unsigned{h.msg_num}, waited, now_seconds());
  if (waiting >= 0) std::printf(" waiting %ld", waiting);
  std::printf("\n");
  std::fflush(stdout);
  return static_cast<int>(faults.size());
}

bool parse(int argc, char** argv, Options& o) {
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    const std::size_t eq = arg.find('=');
    if (!arg.starts_with("--") || eq == std::string::npos) return false;
    const std::string key = arg.substr(2, eq - 2);
    const std::string value = arg.substr(eq + 1);
    if (key == "base") {
      o.base = value;
    } else if (key == "saves") {
      o.saves = std::atoi(value.c_str());
    } else if (key == "board") {
      o.board = std::atoi(value.c_str());
    } else if (key == "run") {
      o.run = value;
    } else if (key == "pause-ms") {
      o.pause_ms = std::atof(value.c_str());
    } else if (key == "mode") {
      if (value != "wait" && value != "poll") return false;
      o.poll = value == "poll";
    } else if (key == "poll-ms") {
      o.poll_ms = std::atof(value.c_str());
    } else if (key == "unlock-request-ms") {
      o.unlock_request_ms = std::atof(value.c_str());
    } else if (key == "start-when-locked") {
      o.start_when_locked = std::atof(value.c_str());
    } else if (key == "count-waiting") {
      o.count_waiting = value == "yes";
    } else if (key == "hold-ms") {
      o.hold_ms = std::atof(value.c_str());
    } else {
      return false;
    }
  }
  return !o.base.empty() && o.board >= 1 && o.board <= kBoardCount && o.saves >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: hudson_editor --base=DIR [--saves=N] [--board=B] [--run=NAME] [--pause-ms=P]\n"
                 "         [--mode=wait|poll] [--poll-ms=Q] [--unlock-request-ms=X]\n"
                 "         [--start-when-locked=S] [--count-waiting=yes] [--hold-ms=H]\n");
    return 1;
  }
  if (o.hold_ms >= 0) {
    const int info = open_file(o, names_in(o), "MSGINFO.BBS", O_RDWR | O_CREAT);
    take_lock(o, info);
    std::printf("locked\n");
    std::fflush(stdout);
    sleep_ms(o.hold_ms);
    release_lock(info);
    std::printf("released\n");
    std::fflush(stdout);
    close(info);
    return 0;
  }
  if (o.start_when_locked > 0 && !wait_until_locked(o, o.start_when_locked)) {
    std::fprintf(stderr, "hudson_editor: no other program took the lock within %g seconds\n", o.start_when_locked);
    return 3;
  }
  int faults = 0;
  for (int i = 1; i <= o.saves; ++i) {
    if (i > 1) sleep_ms(o.pause_ms);
    faults += save(o, i);
  }
  return faults > 0 ? 4 : 0;
}
