// A reader reads while another process adds messages under the base's lock
// and packs the base: every article it gets is whole (its body is the one
// of its subject), and an article number stands for one message only.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>

#include "frame/text.h"
#include "msgbase/pack.h"
#include "nntp/nntp_test_support.h"

namespace {

constexpr int kWritten = 150;

// What the writer writes as message `i`: a text of several blocks whose
// every line names it.
std::string text_of(int i) {
  std::string text = strprintf("\x01MSGID: 2:5020/1 %08x\r", i);
  for (int line = 0; line < 30; ++line) text += strprintf("Body of message %d, line %d\r", i, line);
  return text;
}

void write_and_pack() {
  for (int i = 0; i < kWritten; ++i) {
    std::optional<MessageBase> base = base_open("BASE\\");
    if (!base) _exit(2);
    {
      BaseLockHold hold(*base);
      StoredMsgHeader h = stored_header(strprintf("message %d", i));
      add_message(*base, 1, h, text_of(i));
    }
    if (!base_close(*base)) _exit(3);
    // Every 25 messages a pack keeps the newest 20 and numbers them anew.
    if (i % 25 == 24) pack_base("BASE\\", [](int) { return KeepRule{0, 20}; }, 0, 30);
  }
}

TEST_F(NewsTest, AReaderSeesWholeMessagesAndSteadyNumbersWhileTheBaseChanges) {
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    write_and_pack();
    _exit(0);
  }
  std::map<std::uint32_t, std::string> id_of_number;
  int articles_read = 0;
  int status = 0;
  for (bool done = false; !done;) {
    done = waitpid(writer, &status, WNOHANG) == writer;
    const std::string group = send("GROUP fidotest");
    ASSERT_TRUE(group.starts_with("211 ")) << group;
    const std::string over = send("OVER 1-");
    ASSERT_TRUE(over.starts_with("224 ") || over.starts_with("423 ")) << over;
    // Each overview line: the number and the Message-ID stay together.
    for (std::size_t at = over.find("\r\n") + 2; at < over.size() && over.compare(at, 3, ".\r\n") != 0;) {
      const std::size_t end = over.find("\r\n", at);
      const std::string line = over.substr(at, end - at);
      at = end + 2;
      std::vector<std::string> fields;
      for (std::size_t f = 0, tab; f <= line.size(); f = tab + 1) {
        tab = line.find('\t', f);
        if (tab == std::string::npos) tab = line.size();
        fields.push_back(line.substr(f, tab - f));
      }
      ASSERT_GE(fields.size(), 5u) << line;
      const auto number = static_cast<std::uint32_t>(std::stoul(fields[0]));
      auto [it, added] = id_of_number.emplace(number, fields[4]);
      EXPECT_EQ(it->second, fields[4]) << "article " << number << " stood for another message";
      // The newest article of the listing, read whole.
      if (fields[1].starts_with("message ") && number % 7 == 0) {
        const std::string article = send("ARTICLE " + fields[0]);
        if (article.starts_with("423 ")) continue;  // gone with a pack meanwhile
        ASSERT_TRUE(article.starts_with("220 ")) << article;
        const std::string name = fields[1];
        EXPECT_NE(article.find("\r\nSubject: " + name + "\r\n"), std::string::npos) << article;
        EXPECT_NE(article.find("\r\nBody of " + name + ", line 29\r\n.\r\n"), std::string::npos) << article;
        std::size_t bodies = 0;
        for (std::size_t p = 0; (p = article.find("\r\nBody of ", p)) != std::string::npos; ++p) ++bodies;
        EXPECT_EQ(bodies, 30u);
        ++articles_read;
      }
    }
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_GT(articles_read, 0);
  // At the end: the pack's 20 and what came after, numbered after all before.
  EXPECT_EQ(send("GROUP fidotest").substr(0, 7), "211 20 ");
}

}  // namespace
