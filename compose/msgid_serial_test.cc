#include "compose/msgid_serial.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "host/fault.h"
#include "testing/test_support.h"

namespace {

using testing_support::read_file;
using testing_support::write_file;

class MsgidSerialTest : public ::testing::Test {
 protected:
  ~MsgidSerialTest() override { host::clear_faults(); }
  testing_support::TempDir dir_;
  std::string path_ = dir_.path() + "/msgid.ser";  // as it is created
};

TEST_F(MsgidSerialTest, SerialsFollowTheLastOneOrTheClockWhicheverIsFurther) {
  // No file: the clock's seconds.
  SerialReservation first = reserve_msgid_serial(path_, 1000);
  ASSERT_TRUE(first.serial) << first.problem;
  EXPECT_EQ(*first.serial, 1000u);
  // Several in one second, and a clock set back: each one after the last.
  EXPECT_EQ(reserve_msgid_serial(path_, 1000).serial, 1001u);
  EXPECT_EQ(reserve_msgid_serial(path_, 1000).serial, 1002u);
  EXPECT_EQ(reserve_msgid_serial(path_, 5).serial, 1003u);
  // The clock further on: it is taken.
  EXPECT_EQ(reserve_msgid_serial(path_, 2000).serial, 2000u);
  // The file holds the last serial given.
  EXPECT_EQ(decode_serial_record(read_file(path_).value_or("")), 2000u);
}

TEST_F(MsgidSerialTest, TheSerialGoesRoundPastZero) {
  write_file(path_, encode_serial_record(0xFFFFFFFFu));
  EXPECT_EQ(reserve_msgid_serial(path_, 0).serial, 1u);
  EXPECT_EQ(reserve_msgid_serial(path_, 0).serial, 2u);
}

TEST_F(MsgidSerialTest, ADamagedFileIsRefusedAndLeftAsItIs) {
  std::string flipped = encode_serial_record(77);
  flipped[9] ^= 0x10;
  std::string wrong_magic = encode_serial_record(77);
  wrong_magic[0] = 'X';
  const std::string cases[] = {"", "MIRLETID", encode_serial_record(77) + "x", flipped, wrong_magic,
                               std::string(16, '\0')};
  for (const std::string& bytes : cases) {
    write_file(path_, bytes);
    const SerialReservation r = reserve_msgid_serial(path_, 1000);
    EXPECT_FALSE(r.serial) << testing::PrintToString(bytes);
    EXPECT_NE(r.problem.find("damaged"), std::string::npos) << r.problem;
    EXPECT_EQ(read_file(path_), bytes);
  }
}

TEST_F(MsgidSerialTest, ASerialIsGivenOnlyOnceItsRecordIsWrittenThrough) {
  ASSERT_EQ(reserve_msgid_serial(path_, 1000).serial, 1000u);
  // Each changing call of the reservation failing in turn: no serial is
  // given, and the file still holds the last one (or, with only the
  // directory's sync failed, the new one, which is then never given: a gap,
  // no repeat).
  host::clear_faults();
  ASSERT_TRUE(reserve_msgid_serial(path_, 1000).serial);
  const std::uint64_t calls = host::changing_calls();
  ASSERT_GE(calls, 3u);  // the temporary file written, synced and put in place
  std::uint32_t last = 1001;
  for (std::uint64_t k = 1; k <= calls; ++k) {
    host::clear_faults();
    host::fail_changing_call(k, EIO);
    const SerialReservation r = reserve_msgid_serial(path_, 1000);
    host::clear_faults();
    const std::optional<std::uint32_t> kept = decode_serial_record(read_file(path_).value_or(""));
    ASSERT_TRUE(kept) << "call " << k;
    if (r.serial) {
      EXPECT_EQ(*r.serial, last + 1) << "call " << k;
    } else {
      EXPECT_NE(r.problem.find("cannot be written"), std::string::npos) << r.problem;
    }
    EXPECT_GE(*kept, last) << "call " << k;
    last = *kept;
    // The next serial is past every one the file ever recorded.
    const SerialReservation next = reserve_msgid_serial(path_, 1000);
    ASSERT_TRUE(next.serial) << next.problem;
    EXPECT_EQ(*next.serial, last + 1) << "call " << k;
    last = *next.serial;
  }
}

}  // namespace
