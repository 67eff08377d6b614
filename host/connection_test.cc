#include "host/connection.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// A connection that reads what the test writes into a pipe.
class ConnectionTest : public ::testing::Test {
 protected:
  ConnectionTest() {
    EXPECT_EQ(::pipe(in_), 0);
    EXPECT_EQ(::pipe(out_), 0);
  }
  ~ConnectionTest() override {
    for (int fd : {in_[1], out_[0]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  host::Connection connection() { return host::Connection(in_[0], out_[1], true, "pipe"); }
  void send(const std::string& text) { ASSERT_EQ(::write(in_[1], text.data(), text.size()), static_cast<ssize_t>(text.size())); }
  void hang_up() {
    ::close(in_[1]);
    in_[1] = -1;
  }

  int in_[2] = {-1, -1};
  int out_[2] = {-1, -1};
};

TEST_F(ConnectionTest, LinesEndInCrLfOrLfAndTooLongOnesAreDroppedWhole) {
  host::Connection c = connection();
  send("GROUP a\r\nQUIT\n" + std::string(20, 'x') + "\r\nshort\r\n" + std::string(10, 'y') + "\r\n");
  hang_up();
  std::string line;
  const struct {
    host::LineRead read;
    const char* line;
  } expected[] = {{host::LineRead::line, "GROUP a"}, {host::LineRead::line, "QUIT"}, {host::LineRead::too_long, ""},
                  {host::LineRead::line, "short"},   {host::LineRead::line, "yyyyyyyyyy"}, {host::LineRead::closed, ""}};
  for (const auto& e : expected) {
    EXPECT_EQ(c.read_line(line, 10, 5), e.read) << e.line;
    EXPECT_EQ(line, e.line);
  }
}

TEST_F(ConnectionTest, ALongLineInManyPiecesIsStillTooLong) {
  host::Connection c = connection();
  for (int i = 0; i < 3; ++i) send(std::string(4096, 'z'));
  send("\r\nnext\r\n");
  std::string line;
  EXPECT_EQ(c.read_line(line, 512, 5), host::LineRead::too_long);
  EXPECT_EQ(c.read_line(line, 512, 5), host::LineRead::line);
  EXPECT_EQ(line, "next");
}

TEST_F(ConnectionTest, ASilentReaderIsIdleAfterTheTime) {
  host::Connection c = connection();
  send("half a li");
  std::string line;
  EXPECT_EQ(c.read_line(line, 100, 0.05), host::LineRead::idle);
  EXPECT_TRUE(c.write("400 bye\r\n"));
  char got[16] = {};
  EXPECT_EQ(::read(out_[0], got, sizeof got - 1), 9);
  EXPECT_STREQ(got, "400 bye\r\n");
}

}  // namespace
