// Unpacking the ARCmail bundles of the inbound directory: what is taken from
// a bundle and under which name, what is refused and set aside, the order of
// the bundles, and that a run stopped at any changing call leaves a state the
// next one completes with every packet there exactly once.
#include "toss/bundles.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>

#include "frame/step_journal.h"
#include "frame/text.h"
#include "host/ascii.h"
#include "host/codec.h"
#include "host/disk.h"
#include "host/fault.h"
#include "toss/bundle_format.h"
#include "toss/inbound.h"
#include "toss/toss_test_support.h"
#include "toss/unpack_staging.h"

namespace {

enum class Kind { file, directory, symlink, fifo };

// A member of an archive fixture: a file's bytes, or a link's target.
struct Member {
  std::string name;
  std::string content;
  Kind kind = Kind::file;
};

struct WriterFree {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

la_ssize_t append_to(archive*, void* data, const void* buffer, size_t n) {
  static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), n);
  return static_cast<la_ssize_t>(n);
}

// The archive of `members` in the format `set_format` selects, made by
// libarchive's writer.
std::string archive_of(const std::vector<Member>& members, int (*set_format)(archive*)) {
  std::unique_ptr<archive, WriterFree> a(archive_write_new());
  set_format(a.get());
  archive_write_set_bytes_in_last_block(a.get(), 1);
  std::string out;
  EXPECT_EQ(archive_write_open(a.get(), &out, nullptr, append_to, nullptr), ARCHIVE_OK);
  for (const Member& m : members) {
    std::unique_ptr<archive_entry, EntryFree> e(archive_entry_new());
    archive_entry_set_pathname(e.get(), m.name.c_str());
    archive_entry_set_perm(e.get(), 0644);
    archive_entry_set_mtime(e.get(), 1700000000, 0);
    switch (m.kind) {
      case Kind::file:
        archive_entry_set_filetype(e.get(), AE_IFREG);
        archive_entry_set_size(e.get(), static_cast<la_int64_t>(m.content.size()));
        break;
      case Kind::directory:
        archive_entry_set_filetype(e.get(), AE_IFDIR);
        archive_entry_set_perm(e.get(), 0755);
        break;
      case Kind::symlink:
        archive_entry_set_filetype(e.get(), AE_IFLNK);
        archive_entry_set_symlink(e.get(), m.content.c_str());
        break;
      case Kind::fifo:
        archive_entry_set_filetype(e.get(), AE_IFIFO);
        break;
    }
    EXPECT_EQ(archive_write_header(a.get(), e.get()), ARCHIVE_OK) << m.name;
    if (m.kind == Kind::file && !m.content.empty()) {
      EXPECT_EQ(archive_write_data(a.get(), m.content.data(), m.content.size()),
                static_cast<la_ssize_t>(m.content.size()));
    }
  }
  EXPECT_EQ(archive_write_close(a.get()), ARCHIVE_OK);
  return out;
}

std::string zip_of(const std::vector<Member>& members) { return archive_of(members, archive_write_set_format_zip); }

// A bundle for the tests' ARC unpacker: the ARC signature byte, then a tar
// archive, which the unpacker script hands to tar.
std::string arc_of(const std::vector<Member>& members) {
  return "\x1a" + archive_of(members, archive_write_set_format_pax_restricted);
}

// `n` bytes that do not compress.
std::string noise(std::size_t n) {
  std::string out;
  std::uint32_t x = 2463534242u;
  for (std::size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out.push_back(static_cast<char>(x));
  }
  return out;
}

// The n-th fresh packet name a run at the tests' fixed time hands out.
std::string fresh(unsigned n) { return strprintf("%08X.PKT", static_cast<unsigned>(kFixedTime) + n); }

// The room of a disk that takes 1,000 bytes of a bundle.
std::optional<host::DiskFree> tight_disk() { return host::DiskFree{kFreeSpaceMargin + 1000, 1}; }

using Files = std::map<std::string, std::string>;

class BundlesTest : public TossTest {
 protected:
  BundlesTest() {
    run_.config.skip_netmail_import = true;
    host::clear_faults();
  }
  ~BundlesTest() override {
    host::clear_faults();
    host::set_free_space_query(nullptr);
  }

  // Everything in the inbound directory but .keep, by name: a file's bytes,
  // "<dir>" for a directory, hidden names and the journal included.
  Files inbound() const {
    Files out;
    for (const auto& e : std::filesystem::directory_iterator(inbound_dir_)) {
      const std::string name = e.path().filename().string();
      if (name == ".keep") continue;
      out[name] = e.is_directory() ? "<dir>" : testing_support::read_file(e.path().string()).value_or("<unreadable>");
    }
    return out;
  }
  void put(const Files& files) const {
    for (const auto& [name, bytes] : files) testing_support::write_file(inbound_dir_ + "/" + name, bytes);
  }

  // The tests' ARC unpacker: tar reads the bundle after its first byte;
  // `more` is shell text run after it.
  void install_unpacker(const std::string& more = "") {
    write("unarc", "#!/bin/sh\ntail -c +2 \"$1\" | tar -xf - -C \"$2\" || exit 1\n" + more);
    chmod(path("unarc").c_str(), 0755);
    run_.config.unpack_arc = path("unarc") + " %a %d";
  }

  // Unpacks with a fresh log; returns the log.
  std::string unpack_logged() {
    write("POINT.LOG", "");
    EXPECT_TRUE(log_open("POINT.LOG"));
    unpack_inbound_bundles(run_);
    log_close();
    return read("POINT.LOG");
  }

  std::string inbound_dir_ = path("IN");  // the inbound directory, a host path
};

TEST(BundleNames, EightHexDigitsAPointAndADayCode) {
  const struct {
    const char* name;
    bool bundle;
  } cases[] = {
      {"0000FFF6.MO0", true},    {"0000fff6.tu1", true},     {"00fa000a.we", true},     {"0000fff6.Sa12", true},
      {"ABCDEF01.th0.x", true},  {"12345678.FR", true},      {"12345678.su9", true},    {"0000FFF6.MO0.PKT", false},
      {"0000fff.mo0", false},    {"0000fffg.mo0", false},    {"0000fff60.mo0", false},  {"0000fff6mo0", false},
      {"0000fff6.xx0", false},   {"0000fff6.m", false},      {"0000fff6.pkt", false},   {".0000fff6.mo0", false},
      {"0000FFF6.BAD", false},   {"0000FFF6.B01", false},    {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_arcmail_name(c.name), c.bundle) << c.name;
}

TEST(BundleFormats, KnownByTheFirstBytes) {
  using namespace std::string_literals;
  const struct {
    std::string head;
    ArchiveFormat format;
  } cases[] = {
      {"PK\x03\x04\x14\x00"s, ArchiveFormat::zip},
      {"PK\x05\x06\x00\x00"s, ArchiveFormat::zip},
      {"PK\x07\x08PK\x03\x04"s, ArchiveFormat::unknown},
      {"Rar!\x1a\x07\x00"s, ArchiveFormat::rar},
      {"Rar!\x1a\x07\x01\x00"s, ArchiveFormat::rar},
      {"ZOO 2.10 Archive."s, ArchiveFormat::zoo},
      {"\x60\xea\x2b\x00"s, ArchiveFormat::arj},
      {"\x24\x9f-lh5-"s, ArchiveFormat::lha},
      {"\x1a\x00-lz4-"s, ArchiveFormat::lha},  // an LHA header 26 bytes long, not ARC
      {"\x1a\x08" "A.PKT\0"s, ArchiveFormat::arc},
      {"\x1a"s, ArchiveFormat::arc},
      {"\x02\x00\x0a\x00"s, ArchiveFormat::unknown},  // a type-2 packet
      {"PK"s, ArchiveFormat::unknown},
      {""s, ArchiveFormat::unknown},
  };
  for (const auto& c : cases) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.head.data());
    EXPECT_EQ(archive_format_of(std::span<const std::uint8_t>(bytes, c.head.size())), c.format) << c.head;
  }
}

TEST(UnpackLimit, TheBoundOrTheFreeSpaceLessTheMarginWhicheverIsLess) {
  const struct {
    std::optional<host::DiskFree> free;
    std::uint64_t limit;
  } cases[] = {
      {std::nullopt, kUnpackedBytesMax},
      {host::DiskFree{std::uint64_t{1} << 30, 4096}, kUnpackedBytesMax},
      {host::DiskFree{(kFreeSpaceMargin >> 12) + 10, 4096}, 40960},
      {host::DiskFree{kFreeSpaceMargin, 1}, 0},
      {host::DiskFree{100, 4096}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(unpack_limit(c.free), c.limit) << (c.free ? c.free->available_units : 0);
}

TEST_F(BundlesTest, TheRegularPacketsOfAZipBundleComeOutUnderTheirBaseNames) {
  const std::string n60 = std::string(60, 'n') + ".pkt";
  const std::string n61 = std::string(61, 'n') + ".pkt";
  // More packets than are synced one by one: the file system is synced.
  std::vector<Member> many_members;
  Files many_files;
  for (int i = 0; i < 20; ++i) {
    const std::string name = "P" + std::to_string(i) + ".PKT";
    many_members.push_back({name, "packet " + std::to_string(i)});
    many_files[name] = "packet " + std::to_string(i);
  }
  const struct {
    const char* what;
    std::string bundle;  // IN\0000FFF6.MO0
    Files before;        // the rest of the inbound
    Files after;         // the whole inbound afterwards
    std::vector<std::string> logged;
  } cases[] = {
      {"names are kept",
       zip_of({{"A.PKT", "alpha"}, {"b.pkt", "bravo"}, {"0000ABCD.pKt", noise(200000)}}),
       {},
       {{"A.PKT", "alpha"}, {"b.pkt", "bravo"}, {"0000ABCD.pKt", noise(200000)}},
       {"# 14:02:33  Unpacked IN/0000FFF6.MO0 (ZIP): 3 packet(s)\r\n"}},
      {"directory parts are dropped",
       zip_of({{"../evil.pkt", "e"}, {"/abs/y.PKT", "y"}, {"sub/z.pkt", "z"}, {"dos\\w.pkt", "w"},
               {"a/b/../../../up.pkt", "u"}}),
       {},
       {{"evil.pkt", "e"}, {"y.PKT", "y"}, {"z.pkt", "z"}, {"w.pkt", "w"}, {"up.pkt", "u"}},
       {}},
      {"what is no packet file is passed over",
       zip_of({{"l.pkt", "/etc/passwd", Kind::symlink}, {"d.pkt", "", Kind::directory}, {"x.pkt.txt", "x"},
               {"pkt", "p"}, {"notes.txt", "n"}}),
       {},
       {},
       {"# 14:02:33  IN/0000FFF6.MO0: l.pkt passed over, a symbolic link\r\n",
        "# 14:02:33  IN/0000FFF6.MO0: d.pkt/ passed over, a directory\r\n",
        "# 14:02:33  IN/0000FFF6.MO0: x.pkt.txt passed over, no packet\r\n",
        "# 14:02:33  Unpacked IN/0000FFF6.MO0 (ZIP): 0 packet(s)\r\n"}},
      {"names that are taken or unfit get fresh ones",
       zip_of({{"a.pkt", "new"}, {"one/p.pkt", "p1"}, {"two/P.PKT", "p2"}, {".hidden.pkt", "h"},
               {"two words.pkt", "t"}, {n60, "60"}, {n61, "61"}, {"c:x.pkt", "drive"}}),
       {{"A.PKT", "old"}, {fresh(0), "older"}},
       {{"A.PKT", "old"}, {fresh(0), "older"}, {fresh(1), "new"}, {"p.pkt", "p1"}, {fresh(2), "p2"},
        {fresh(3), "h"}, {fresh(4), "t"}, {n60, "60"}, {fresh(5), "61"}, {fresh(6), "drive"}},
       {"# 14:02:33  IN/0000FFF6.MO0: a.pkt stored as " + fresh(1) + "\r\n",
        "# 14:02:33  IN/0000FFF6.MO0: two/P.PKT stored as " + fresh(2) + "\r\n"}},
      {"twenty packets", zip_of(many_members), {}, many_files,
       {"# 14:02:33  Unpacked IN/0000FFF6.MO0 (ZIP): 20 packet(s)\r\n"}},
      {"the empty archive", std::string("PK\x05\x06", 4) + std::string(18, '\0'), {}, {},
       {"# 14:02:33  Unpacked IN/0000FFF6.MO0 (ZIP): 0 packet(s)\r\n"}},
  };
  for (const auto& c : cases) {
    reset_point();
    put(c.before);
    write("IN/0000FFF6.MO0", c.bundle);
    const std::string log = unpack_logged();
    EXPECT_EQ(inbound(), c.after) << c.what;
    EXPECT_FALSE(run_.later_error.has_value()) << c.what;
    for (const std::string& line : c.logged) EXPECT_NE(log.find(line), std::string::npos) << c.what << ": " << line;
    // Nothing lands outside the inbound directory.
    EXPECT_EQ(testing_support::list_dir(dir_.path()), (std::vector<std::string>{"BASE", "IN", "NET", "POINT.LOG"}));
    EXPECT_FALSE(std::filesystem::exists("/abs/y.PKT"));
  }
}

// With names created in lower case, as on a Linux point, the log names the
// bundle as the mailer left it and a fresh packet name as it was created.
TEST_F(BundlesTest, TheLogNamesTheFilesAsTheyStandOnTheDisk) {
  const testing_support::ScopedEnv lower_case_names("DOS_NAME_CASE", std::nullopt);
  put({{"a.pkt", "old"}});
  write("IN/0000FFF6.MO0", zip_of({{"A.PKT", "new"}}));
  write("IN/0000FFF7.TU0", "no archive");
  const std::string log = unpack_logged();
  const std::string fresh_lower = host::lower_case(fresh(0));
  EXPECT_EQ(inbound(), (Files{{"a.pkt", "old"}, {fresh_lower, "new"}, {"0000fff7.bad", "no archive"}}));
  EXPECT_NE(log.find("! 14:02:33  IN/0000FFF7.TU0 set aside as IN/0000fff7.bad\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("# 14:02:33  IN/0000FFF6.MO0: A.PKT stored as " + fresh_lower + "\r\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("# 14:02:33  Unpacked IN/0000FFF6.MO0 (ZIP): 1 packet(s)\r\n"), std::string::npos) << log;
}

TEST_F(BundlesTest, ABundleThatCannotBeUnpackedIsSetAsideWholeAndTheRunGoesOn) {
  const std::string good = zip_of({{"A.PKT", "alpha"}, {"B.PKT", noise(20000)}});
  std::string damaged_member = good;
  damaged_member[damaged_member.size() / 2] ^= 0x55;
  install_unpacker();
  const struct {
    const char* what;
    std::string bundle;
    std::string why;
    Files before;
    std::string aside;
    std::string script;  // the unpacker's template, when not the default
  } cases[] = {
      {"cut short", good.substr(0, good.size() / 2), "damaged ZIP archive (", {}, "0000FFF6.BAD", ""},
      {"a damaged member after a good one", damaged_member, "damaged ZIP archive (", {}, "0000FFF6.BAD", ""},
      {"no archive", "Hello, world", "no archive of a known format", {{"0000FFF6.BAD", "earlier"}}, "0000FFF6.B01",
       ""},
      {"no unpacker", "Rar!\x1a\x07\x00 and more", "no unpacker of RAR is set", {}, "0000FFF6.BAD", ""},
      {"unpacker fails", arc_of({{"A.PKT", "alpha"}}), "unpacker " + path("fail") + " ended with status 3", {},
       "0000FFF6.BAD", path("fail") + " %a %d"},
      {"unpacker missing", arc_of({{"A.PKT", "alpha"}}),
       "unpacker no-such-unarc not started: No such file or directory", {}, "0000FFF6.BAD", "no-such-unarc %a %d"},
      {"template without %d", arc_of({{"A.PKT", "alpha"}}), "the unpack template of ARC lacks %a or %d", {},
       "0000FFF6.BAD", path("unarc") + " %a"},
      {"a name no DOS path can give", arc_of({{"A.PKT", "alpha"}, {"x\\y.pkt", "xy"}}),
       "the unpacker made x\\y.pkt, a name with a backslash", {}, "0000FFF6.BAD", ""},
  };
  // An unpacker that leaves things in the scratch directory and fails.
  write("fail", "#!/bin/sh\nmkdir \"$2/sub\" && echo x > \"$2/sub/a.pkt\" && exit 3\n");
  chmod(path("fail").c_str(), 0755);
  for (const auto& c : cases) {
    reset_point();
    put(c.before);
    write("IN/0000FFF6.MO0", c.bundle);
    run_.later_error.reset();
    console_.err.clear();
    run_.config.unpack_arc = c.script.empty() ? path("unarc") + " %a %d" : c.script;
    const std::string log = unpack_logged();
    Files after = c.before;
    after[c.aside] = c.bundle;
    EXPECT_EQ(inbound(), after) << c.what;
    EXPECT_EQ(run_.later_error, FatalError::unpack_packet) << c.what;
    EXPECT_TRUE(console_.err.starts_with("    [0000FFF6.MO0] " + c.why)) << c.what << ": " << console_.err;
    EXPECT_TRUE(console_.err.ends_with(" -> set aside as IN/" + c.aside + "\n")) << c.what << ": " << console_.err;
    EXPECT_NE(log.find("! 14:02:33  IN/0000FFF6.MO0 cannot be unpacked: " + c.why), std::string::npos) << c.what;
    EXPECT_NE(log.find("! 14:02:33  IN/0000FFF6.MO0 set aside as IN/" + c.aside + "\r\n"), std::string::npos) << c.what;
  }
}

// The room of a disk with no more than the margin free.
std::optional<host::DiskFree> full_disk() { return host::DiskFree{kFreeSpaceMargin, 1}; }

// Without the room a bundle's packets need beyond the margin, the bundle is
// not at fault: it stays as it is, with the bundles after it, the run ends
// with "Disk too full", and the first run with the room unpacks them.
TEST_F(BundlesTest, ABundleTheDiskHasNoRoomForWaitsUnderItsNameForARunWithRoom) {
  install_unpacker();
  const std::vector<Member> members = {{"A.PKT", std::string(600, 'a')}, {"B.PKT", std::string(600, 'b')}};
  const struct {
    const char* what;
    std::string bundle;
    host::FreeSpaceQuery disk;
    std::string why;
  } cases[] = {
      {"ZIP, more than the room", zip_of(members), &tight_disk, "more than 1000 bytes to unpack"},
      {"ARC, more than the room", arc_of(members), &tight_disk, "more than 1000 bytes to unpack"},
      {"no room beyond the margin", zip_of({{"A.PKT", "a"}}), &full_disk, "no room beyond the margin"},
  };
  for (const auto& c : cases) {
    reset_point();
    const Files bundles = {{"0000FFF6.MO0", c.bundle}, {"0000FFF7.TU0", zip_of({{"C.PKT", "c"}})}};
    put(bundles);
    run_.later_error.reset();
    console_.err.clear();
    host::set_free_space_query(c.disk);
    const std::string log = unpack_logged();
    host::set_free_space_query(nullptr);
    EXPECT_EQ(inbound(), bundles) << c.what;
    EXPECT_EQ(run_.later_error, FatalError::disk_full) << c.what;
    EXPECT_EQ(console_.err, "    [0000FFF6.MO0] " + c.why + " -> left in place until the disk has room\n") << c.what;
    EXPECT_NE(log.find("! 14:02:33  IN/0000FFF6.MO0 left in place until the disk has room: " + c.why +
                       " (16 MiB are kept free)\r\n"),
              std::string::npos)
        << c.what << ": " << log;

    run_.later_error.reset();
    recover_interrupted_unpack(run_);
    unpack_inbound_bundles(run_);
    Files unpacked = {{"C.PKT", "c"}};
    for (const Member& m : c.disk == &tight_disk ? members : std::vector<Member>{{"A.PKT", "a"}}) {
      unpacked[m.name] = m.content;
    }
    EXPECT_EQ(inbound(), unpacked) << c.what;
    EXPECT_FALSE(run_.later_error.has_value()) << c.what;
  }
}

// The room the disk has: that of tight_disk() at the first look, none beyond
// the margin after it (an unpacker that filled the disk).
int g_looks = 0;
std::optional<host::DiskFree> filling_disk() { return ++g_looks == 1 ? tight_disk() : full_disk(); }

// An unpacker that fails on a disk it filled is not taken for a damaged
// bundle: the bundle stays for a run with room.
TEST_F(BundlesTest, AnUnpackerThatFailsOnAFullDiskLeavesTheBundleInPlace) {
  write("fail", "#!/bin/sh\necho x > \"$2/a.pkt\"; exit 1\n");
  chmod(path("fail").c_str(), 0755);
  run_.config.unpack_arc = path("fail") + " %a %d";
  const std::string bundle = arc_of({{"A.PKT", "alpha"}});
  write("IN/0000FFF6.MO0", bundle);
  g_looks = 0;
  host::set_free_space_query(&filling_disk);
  unpack_inbound_bundles(run_);
  host::set_free_space_query(nullptr);
  EXPECT_EQ(inbound(), (Files{{"0000FFF6.MO0", bundle}}));
  EXPECT_EQ(run_.later_error, FatalError::disk_full);
  EXPECT_EQ(console_.err, "    [0000FFF6.MO0] unpacker " + path("fail") +
                              " ended with status 1 -> left in place until the disk has room\n");
}

// A disk that fills while a packet is written: the run ends with "Disk too
// full", the bundle stays, and the next run unpacks it.
TEST_F(BundlesTest, ADiskThatFillsWhileUnpackingEndsTheRunWithTheBundleInPlace) {
  const std::string bundle = zip_of({{"A.PKT", "alpha"}});
  write("IN/0000FFF6.MO0", bundle);
  host::inject_fault(host::FaultOp::write, ENOSPC);
  EXPECT_EQ(exit_code_of([&] { unpack_inbound_bundles(run_); }), 18);
  host::clear_faults();
  EXPECT_EQ(read("IN/0000FFF6.MO0"), bundle);
  recover_interrupted_unpack(run_);
  unpack_inbound_bundles(run_);
  EXPECT_EQ(inbound(), (Files{{"A.PKT", "alpha"}}));
}

// Below the margin no packet is tossed either: it stays for a run with room.
TEST_F(BundlesTest, APacketTheDiskHasNoRoomForStaysForARunWithRoom) {
  const std::string packet = testing_support::packet_bytes(packet_of({fixture_message("AREA:LOCAL\rfirst\r")}));
  write("IN/00000001.PKT", packet);
  host::set_free_space_query(&full_disk);
  EXPECT_EQ(toss_inbound(run_), 0);
  host::set_free_space_query(nullptr);
  EXPECT_EQ(run_.later_error, FatalError::disk_full);
  EXPECT_EQ(inbound(), (Files{{"00000001.PKT", packet}}));
  EXPECT_TRUE(base_messages().empty());
  EXPECT_NE(console_.err.find("    IN/00000001.PKT left in place until the disk has room\n"), std::string::npos)
      << console_.err;
  run_.later_error.reset();
  EXPECT_EQ(toss_inbound(run_), 1);
  EXPECT_EQ(base_messages().size(), 1u);
  EXPECT_EQ(inbound(), Files{});
}

// Names from outside (a bundle member's, a packet's file name, an area tag)
// with control characters in them: each event stays one log line, the
// characters shown escaped in the log and on the console.
TEST_F(BundlesTest, ControlCharactersInNamesAreShownEscapedInTheLog) {
  const std::string packet = testing_support::packet_bytes(packet_of({fixture_message("AREA:LOCAL\rfirst\r")}));
  write("IN/0000FFF6.MO0", zip_of({{"x\n# 14:02:33  forged\x01.PKT", packet}}));
  write("IN/P\n! 14:02:33  forged\x01.PKT",
        testing_support::packet_bytes(packet_of({fixture_message("AREA:BAD\x01TAG\rsecond\r")})));
  write("POINT.LOG", "");
  ASSERT_TRUE(log_open("POINT.LOG"));
  EXPECT_EQ(toss_inbound(run_), 2);
  log_close();
  const std::string log = read("POINT.LOG");
  EXPECT_NE(log.find(": x\\n# 14:02:33  forged\\x01.PKT stored as "), std::string::npos) << log;
  EXPECT_NE(log.find("# 14:02:33  Unpacking IN/P\\n! 14:02:33  forged\\x01.PKT\r\n"), std::string::npos) << log;
  EXPECT_NE(console_.out.find("  Unpacking IN/P\\n! 14:02:33  forged\\x01.PKT\n"), std::string::npos)
      << console_.out;
  EXPECT_NE(console_.out.find("    1: Unrecognized Areatag: BAD\\x01TAG -> 1.MSG\n"), std::string::npos)
      << console_.out;
  // The log names where echomail of an area not carried went.
  EXPECT_NE(log.find("# 14:02:33  Message 1 of an area not carried, BAD\\x01TAG, stored in the netmail folder as "
                     "1.MSG\r\n"),
            std::string::npos)
      << log;
  // Every line is an event or a problem of its own: none begins with
  // "forged", none holds a raw control character.
  std::size_t lines = 0;
  for (std::size_t at = 0; at < log.size(); ++lines) {
    const std::size_t end = log.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << log;
    const std::string line = log.substr(at, end - at);
    EXPECT_TRUE(line.starts_with("# 14:02:33  ") || line.starts_with("! 14:02:33  ")) << line;
    EXPECT_EQ(line.find_first_of(std::string("\r\n\x01", 3)), std::string::npos) << line;
    at = end + 2;
  }
  EXPECT_GE(lines, 6u);
}

TEST_F(BundlesTest, AnUnpackerProgramsPacketsAreTakenFromAnywhereBelowItsScratchDirectory) {
  write("outside.pkt", "outside");
  install_unpacker("ln \"" + path("outside.pkt") + "\" \"$2/hard.pkt\"\n");
  write("IN/0000FFF6.TU0", arc_of({{"a.pkt", "alpha"},
                                   {"sub/deeper/B.PKT", noise(100000)},
                                   {"readme.txt", "r"},
                                   {"l.pkt", "../../outside.pkt", Kind::symlink},
                                   {"f.pkt", "", Kind::fifo},
                                   {"d.pkt", "", Kind::directory},
                                   {"d.pkt/in.pkt", "inside"}}));
  const std::string log = unpack_logged();
  EXPECT_EQ(inbound(), (Files{{"a.pkt", "alpha"}, {"B.PKT", noise(100000)}, {"in.pkt", "inside"}}));
  EXPECT_EQ(read("outside.pkt"), "outside");
  EXPECT_FALSE(run_.later_error.has_value());
  EXPECT_EQ(console_.out,
            "\n  Unpacking ARCmail bundles ...\n    [0000FFF6.TU0] ARC -> 3 packet(s)\n\n"
            "  1 bundle(s) unpacked, 3 packet(s)\n\n");
  for (const char* line : {"IN/0000FFF6.TU0: hard.pkt passed over, a hard link\r\n",
                           "IN/0000FFF6.TU0: l.pkt passed over, a symbolic link\r\n",
                           "IN/0000FFF6.TU0: f.pkt passed over, no regular file\r\n",
                           "IN/0000FFF6.TU0: readme.txt passed over, no packet\r\n",
                           "Unpacked IN/0000FFF6.TU0 (ARC): 3 packet(s)\r\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
  }
}

TEST_F(BundlesTest, BundlesAreTakenOldestFirstAndNothingElseIsTouched) {
  const Files others = {{"0000000F.XX0", "x"},  {"000000G0.MO0", "x"}, {"0000000.MO0", "x"},
                        {"0000000F.MO0.PKT", "x"}, {".0000000F.MO0", "x"}, {"README.TXT", "x"}};
  put(others);
  const auto base = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  const struct {
    const char* name;
    int seconds;  // the modification time, after `base`
  } bundles[] = {{"0000000a.MO0", 30}, {"0000000C.We", 10}, {"0000000B.tu1", 10}, {"0000000D.th12", 0},
                 {"0000000e.SA0.x", 20}, {"0000000F.fr", 5}};
  for (const auto& b : bundles) {
    const std::string name = b.name;
    write("IN/" + name, name == "0000000F.fr" ? "" : zip_of({{name + ".pkt", name}}));
    std::filesystem::last_write_time(path("IN/" + name), base + std::chrono::seconds(b.seconds));
  }
  const std::string log = unpack_logged();
  EXPECT_EQ(console_.out,
            "\n  Unpacking ARCmail bundles ...\n"
            "    [0000000D.th12] ZIP -> 1 packet(s)\n"
            "    [0000000F.fr] empty -> deleted\n"
            "    [0000000B.tu1] ZIP -> 1 packet(s)\n"
            "    [0000000C.We] ZIP -> 1 packet(s)\n"
            "    [0000000e.SA0.x] ZIP -> 1 packet(s)\n"
            "    [0000000a.MO0] ZIP -> 1 packet(s)\n"
            "\n  5 bundle(s) unpacked, 5 packet(s)\n\n");
  Files after = others;
  for (const auto& b : bundles) {
    if (std::string(b.name) != "0000000F.fr") after[std::string(b.name) + ".pkt"] = b.name;
  }
  EXPECT_EQ(inbound(), after);
  EXPECT_NE(log.find("# 14:02:33  Unpacking ARCmail bundles ...\r\n"), std::string::npos);
  EXPECT_NE(log.find("# 14:02:33  IN/0000000F.fr is empty, deleted\r\n"), std::string::npos);
  EXPECT_NE(log.find("# 14:02:33  5 bundle(s) unpacked, 5 packet(s)\r\n"), std::string::npos);
}

TEST_F(BundlesTest, WithoutABundleNothingIsPrintedLoggedOrChanged) {
  put({{"A.PKT", "a"}, {"README.TXT", "r"}});
  ASSERT_TRUE(log_open("POINT.LOG"));
  host::clear_faults();
  recover_interrupted_unpack(run_);
  unpack_inbound_bundles(run_);
  EXPECT_EQ(host::changing_calls(), 0u);
  log_close();
  EXPECT_EQ(console_.out, "");
  EXPECT_EQ(read("POINT.LOG"), "");
  EXPECT_EQ(inbound(), (Files{{"A.PKT", "a"}, {"README.TXT", "r"}}));
}

TEST_F(BundlesTest, ATossUnpacksFirstAndTossesWhatCameOut) {
  const std::string echomail = testing_support::packet_bytes(
      packet_of({fixture_message("AREA:LOCAL\rfirst\r"), fixture_message("AREA:LOCAL\rsecond\r")}));
  const std::string netmail = testing_support::packet_bytes(packet_of({fixture_message("For the point\r")}));
  write("IN/0000FFF6.MO0", zip_of({{"00000001.PKT", echomail}, {"00000002.PKT", netmail}}));
  EXPECT_EQ(toss_inbound(run_), 2);
  EXPECT_TRUE(console_.out.starts_with("\n  Unpacking ARCmail bundles ...\n    [0000FFF6.MO0] ZIP -> 2 packet(s)\n\n"
                                       "  1 bundle(s) unpacked, 2 packet(s)\n\n"
                                       "  Scanning inbound directory for packets ...\n\n  Unpacking IN/0000000"))
      << console_.out;
  EXPECT_EQ(base_messages().size(), 2u);
  EXPECT_EQ(stored("1.MSG").second, "For the point\r");
  EXPECT_EQ(inbound(), Files{});
  EXPECT_FALSE(run_.later_error.has_value());
}

// The bundle could not be deleted after its packets were put in place: the
// run stops, and the next one deletes the bundle; but a bundle of the same
// name and another size, which the mailer left meanwhile, is a new one.
TEST_F(BundlesTest, TheNextRunFinishesAJournalledBundleAndSparesANewOneOfItsName) {
  write("IN/0000FFF6.MO0", zip_of({{"A.PKT", "alpha"}, {"B.PKT", "bravo"}}));
  host::inject_fault(host::FaultOp::remove, EIO);
  EXPECT_EQ(exit_code_of([&] { unpack_inbound_bundles(run_); }), 28);
  EXPECT_NE(console_.err.find("    Unable to delete unpacked bundle IN/0000FFF6.MO0\n"), std::string::npos);
  host::clear_faults();
  EXPECT_TRUE(testing_support::file_exists(path("BASE/UNPACK.JNL")));
  EXPECT_EQ(inbound().at("A.PKT"), "alpha");

  const std::string newer = zip_of({{"A.PKT", "another alpha"}});
  write("IN/0000FFF6.MO0", newer);
  console_.out.clear();
  recover_interrupted_unpack(run_);
  EXPECT_EQ(console_.out, "\n  Finishing the unpacking of IN/0000FFF6.MO0, interrupted in an earlier run ...\n");
  EXPECT_EQ(inbound(), (Files{{"A.PKT", "alpha"}, {"B.PKT", "bravo"}, {"0000FFF6.MO0", newer}}));
  unpack_inbound_bundles(run_);
  EXPECT_EQ(inbound(), (Files{{"A.PKT", "alpha"}, {"B.PKT", "bravo"}, {fresh(0), "another alpha"}}));
}

// Every file under the point's directory (and the files beside the point's
// folders), by its path, with its bytes.
Files point_tree(const std::string& root) {
  Files out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (e.is_directory()) continue;
    out[std::filesystem::relative(e.path(), root).string()] =
        testing_support::read_file(e.path().string()).value_or("<unreadable>");
  }
  return out;
}

// An unpacking record: the bundle, its size and the moves (staging name,
// packet name), as the unpacking writes it.
std::vector<std::uint8_t> unpack_payload(const std::string& bundle, std::uint64_t size,
                                         const std::vector<std::pair<std::string, std::string>>& moves) {
  host::ByteAppender out;
  out.put_string(bundle);
  out.put_u64(size);
  out.put_u32(static_cast<std::uint32_t>(moves.size()));
  for (const auto& [staged, target] : moves) {
    out.put_string(staged);
    out.put_string(target);
  }
  return out.bytes();
}

// A journal that is not what an interrupted unpacking leaves (a hostile
// record, one the disk damaged) stops the run with fatal error 36 before
// anything changes: no file of the point, and none beside it, is touched.
class DamagedUnpackJournalTest : public BundlesTest {
 protected:
  // What a run leaves that committed the bundle's two packets, put one in
  // place and then stopped: the bundle, .MIRLET.2.UNP and A.PKT.
  void lay_out_interrupted() {
    write("IN/0000FFF6.MO0", bundle_);
    write("IN/A.PKT", "alpha");
    write("IN/.MIRLET.2.UNP", "bravo");
    write("MIRLET.CTL", "password secret\n");
    write("victim.txt", "victim");
  }
  void put_journal(const std::vector<std::uint8_t>& payload) {
    ASSERT_TRUE(step_journal_write("BASE\\UNPACK.JNL", 1, payload));
  }
  std::vector<std::uint8_t> honest_payload() const {
    return unpack_payload("0000FFF6.MO0", bundle_.size(), {{".MIRLET.1.UNP", "A.PKT"}, {".MIRLET.2.UNP", "B.PKT"}});
  }
  void expect_refused(const std::string& what) {
    const Files before = point_tree(dir_.path());
    console_.err.clear();
    EXPECT_EQ(exit_code_of([&] { recover_interrupted_unpack(run_); }), 36) << what;
    EXPECT_EQ(point_tree(dir_.path()), before) << what;
    EXPECT_NE(console_.err.find("The journal BASE/UNPACK.JNL is damaged: "), std::string::npos) << what;
    EXPECT_EQ(unpack_journal_problem(run_.config).has_value(), true) << what;
  }
  const std::string bundle_ = zip_of({{"A.PKT", "alpha"}, {"B.PKT", "bravo"}});
};

TEST_F(DamagedUnpackJournalTest, AHonestJournalIsFinished) {
  lay_out_interrupted();
  put_journal(honest_payload());
  EXPECT_EQ(unpack_journal_problem(run_.config), std::nullopt);
  recover_interrupted_unpack(run_);
  EXPECT_EQ(inbound(), (Files{{"A.PKT", "alpha"}, {"B.PKT", "bravo"}}));
  EXPECT_FALSE(testing_support::file_exists(path("BASE/UNPACK.JNL")));
}

TEST_F(DamagedUnpackJournalTest, ARecordOfNamesOrClaimsThisProgramNeverWritesIsRefused) {
  using Moves = std::vector<std::pair<std::string, std::string>>;
  const Moves good = {{".MIRLET.1.UNP", "A.PKT"}, {".MIRLET.2.UNP", "B.PKT"}};
  const std::uint64_t size = bundle_.size();
  struct Case {
    const char* what;
    std::vector<std::uint8_t> payload;
  };
  std::vector<std::uint8_t> cut = unpack_payload("0000FFF6.MO0", size, good);
  cut.resize(cut.size() - 3);
  std::vector<std::uint8_t> longer = unpack_payload("0000FFF6.MO0", size, good);
  longer.push_back(0);
  host::ByteAppender huge_count;
  huge_count.put_string("0000FFF6.MO0");
  huge_count.put_u64(size);
  huge_count.put_u32(0xFFFFFFFF);
  const std::vector<Case> cases = {
      {"an empty record", {}},
      {"a record cut inside a name", cut},
      {"a record with a byte beyond it", longer},
      {"a count of moves beyond the bytes", huge_count.bytes()},
      {"a bundle above the inbound", unpack_payload("..\\0000FFF6.MO0", size, good)},
      {"a bundle on a drive", unpack_payload("C:\\..\\victim.txt", size, good)},
      {"a bundle of no bundle's form", unpack_payload("MIRLET.CTL", size, good)},
      {"a packet named by an absolute path", unpack_payload("0000FFF6.MO0", size, {{".MIRLET.2.UNP", "/etc/shadow"}})},
      {"a packet above the inbound", unpack_payload("0000FFF6.MO0", size, {{".MIRLET.2.UNP", "..\\A.PKT"}})},
      {"a packet on a drive", unpack_payload("0000FFF6.MO0", size, {{".MIRLET.2.UNP", "C:\\B.PKT"}})},
      {"a packet of no packet's name", unpack_payload("0000FFF6.MO0", size, {{".MIRLET.2.UNP", "MIRLET.CTL"}})},
      {"a staging name above the inbound",
       unpack_payload("0000FFF6.MO0", size, {{"..\\MIRLET.CTL", "A.PKT"}, {".MIRLET.2.UNP", "B.PKT"}})},
      {"a staging name that is an absolute path",
       unpack_payload("0000FFF6.MO0", size, {{"/etc/shadow", "C.PKT"}, {".MIRLET.2.UNP", "B.PKT"}})},
      {"a staging name of another form", unpack_payload("0000FFF6.MO0", size, {{".MIRLET.02.UNP", "B.PKT"}})},
      {"no packet at all", unpack_payload("0000FFF6.MO0", size, {})},
      {"a packet named twice", unpack_payload("0000FFF6.MO0", size, {{".MIRLET.2.UNP", "B.PKT"}, {".MIRLET.2.UNP", "C.PKT"}})},
      {"a packet under neither name",
       unpack_payload("0000FFF6.MO0", size, {{".MIRLET.3.UNP", "C.PKT"}, {".MIRLET.2.UNP", "B.PKT"}})},
      {"staged packets of a bundle that is gone", unpack_payload("0000FFF7.MO0", size, good)},
      {"staged packets of a bundle of another size", unpack_payload("0000FFF6.MO0", size + 1, good)},
  };
  for (const Case& c : cases) {
    reset_point();
    lay_out_interrupted();
    put_journal(c.payload);
    expect_refused(c.what);
  }
}

// The disk damaged a journal that a committed step left: cut short, a bit
// changed, emptied, or with bytes after its record.  Read as the torn tail
// of a crash it would unpack the bundle a second time.
TEST_F(DamagedUnpackJournalTest, AJournalTheDiskDamagedIsRefused) {
  lay_out_interrupted();
  put_journal(honest_payload());
  const std::string journal = read("BASE/UNPACK.JNL");
  std::string flipped = journal;
  flipped[journal.size() / 2] = static_cast<char>(flipped[journal.size() / 2] ^ 0x10);
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"cut to half", journal.substr(0, journal.size() / 2)},
      {"cut by its last byte", journal.substr(0, journal.size() - 1)},
      {"a bit changed", flipped},
      {"emptied", ""},
      {"a byte more", journal + "x"},
      {"two records", journal + journal},
  };
  for (const auto& [what, bytes] : cases) {
    write("BASE/UNPACK.JNL", bytes);
    expect_refused(what);
  }
}

// The inbound directory holds what the other side sent, a journal of the
// old place too: it is never read as one, and only what the unpacking does
// with any file there happens to it (nothing: it is no bundle).
TEST_F(DamagedUnpackJournalTest, AJournalPlantedInTheInboundIsJustAFile) {
  write("MIRLET.CTL", "password secret\n");
  write("victim.txt", "victim");
  write("IN/.MIRLET.1.UNP", "x");
  write("IN/0000FFF6.MO0", bundle_);
  ASSERT_TRUE(step_journal_write(
      "IN\\UNPACK.JNL", 1,
      unpack_payload("0000FFF6.MO0", bundle_.size(), {{"..\\MIRLET.CTL", "A.PKT"}, {".MIRLET.1.UNP", "..\\victim.txt"}})));
  const std::string planted = read("IN/UNPACK.JNL");
  recover_interrupted_unpack(run_);
  unpack_inbound_bundles(run_);
  EXPECT_EQ(inbound(), (Files{{"UNPACK.JNL", planted}, {"A.PKT", "alpha"}, {"B.PKT", "bravo"}}));
  EXPECT_EQ(read("MIRLET.CTL"), "password secret\n");
  EXPECT_EQ(read("victim.txt"), "victim");
}

// Every changing call of unpacking one bundle fails in turn, or the run is
// killed there; the next run's recovery and unpacking must leave every
// packet in the inbound directory exactly once and the bundle gone.
class BundleSweepTest : public BundlesTest {
 protected:
  struct Format {
    const char* name;
    std::string bundle;
  };
  std::vector<Format> formats() {
    const std::vector<Member> members = {{"a.pkt", "new"}, {"b.pkt", "bee"}, {"sub/c.pkt", "sea"}};
    return {{"ZIP", zip_of(members)}, {"ARC", arc_of(members)}};
  }
  // Each run gets an inbound directory of its own, as a fresh point would:
  // the host's name cache of this process learns of changes that it did not
  // make itself (a killed child's) only from a directory's time, and a
  // directory made anew under an old name may look like the old one.
  void lay_out(const Format& format) {
    point_ = std::make_unique<testing_support::TempDir>();
    inbound_dir_ = point_->path();
    run_.config.inbound = inbound_dir_ + "/";
    put({{"A.PKT", "old"}, {"0000FFF6.MO0", format.bundle}});
  }
  std::unique_ptr<testing_support::TempDir> point_;
  const Files want_ = {{"A.PKT", "old"}, {fresh(0), "new"}, {"b.pkt", "bee"}, {"c.pkt", "sea"}};

  // The changing calls one undisturbed unpacking of `format` makes.
  std::uint64_t calls_of(const Format& format) {
    lay_out(format);
    host::clear_faults();
    unpack_inbound_bundles(run_);
    const std::uint64_t calls = host::changing_calls();
    EXPECT_EQ(inbound(), want_) << format.name;
    return calls;
  }
  void complete_and_check(const Format& format, const std::string& what) {
    host::clear_faults();
    recover_interrupted_unpack(run_);
    unpack_inbound_bundles(run_);
    EXPECT_EQ(inbound(), want_) << format.name << ": " << what;
    EXPECT_FALSE(run_.later_error.has_value()) << format.name << ": " << what;
  }
};

TEST_F(BundleSweepTest, AFailureOrAKillAtAnyChangingCallLeavesWhatTheNextRunCompletes) {
  install_unpacker();
  for (const Format& format : formats()) {
    const std::uint64_t calls = calls_of(format);
    ASSERT_GE(calls, 12u) << format.name;
    for (bool kill : {false, true}) {
      for (std::uint64_t k = 1; k <= calls; ++k) {
        lay_out(format);
        if (kill) {
          const auto unpack = [&] {
            try {
              unpack_inbound_bundles(run_);
            } catch (const RunExit&) {
            }
          };
          ASSERT_FALSE(testing_support::exit_of_killed_run(k, unpack)) << format.name << " call " << k;
        } else {
          host::clear_faults();
          host::fail_changing_call(k, EIO);
          const std::optional<int> code = exit_code_of([&] { unpack_inbound_bundles(run_); });
          EXPECT_TRUE(code == 3 || code == 28) << format.name << " call " << k << ": " << code.value_or(0);
        }
        complete_and_check(format, std::string(kill ? "killed" : "failed") + " at call " + std::to_string(k));
      }
    }
  }
}

// Unpacking killed at each changing call in turn, then the journal it left
// damaged by the disk (cut to half): the next run refuses it with fatal
// error 36 and changes nothing.  Read as a crash's torn tail, it would have
// the bundle unpacked again beside the packets already put in place.
TEST_F(BundleSweepTest, AJournalAKilledUnpackingLeftIsRefusedWhenTheDiskDamagedIt) {
  const Format format = formats().front();
  const std::uint64_t calls = calls_of(format);
  int refused = 0;
  for (std::uint64_t k = 1; k <= calls; ++k) {
    lay_out(format);
    const auto unpack = [&] {
      try {
        unpack_inbound_bundles(run_);
      } catch (const RunExit&) {
      }
    };
    ASSERT_FALSE(testing_support::exit_of_killed_run(k, unpack)) << "call " << k;
    host::clear_faults();
    const std::string journal = path("BASE/UNPACK.JNL");
    if (!testing_support::file_exists(journal)) continue;
    const std::string bytes = read("BASE/UNPACK.JNL");
    write("BASE/UNPACK.JNL", bytes.substr(0, bytes.size() / 2));
    const Files before = inbound();
    const std::string base_before = read("BASE/UNPACK.JNL");
    EXPECT_EQ(exit_code_of([&] { recover_interrupted_unpack(run_); }), 36) << "call " << k;
    EXPECT_EQ(inbound(), before) << "call " << k;
    EXPECT_EQ(read("BASE/UNPACK.JNL"), base_before) << "call " << k;
    std::filesystem::remove(journal);
    ++refused;
  }
  EXPECT_GT(refused, 0);
}

}  // namespace
