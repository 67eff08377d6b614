#include "mailer/attach.h"

#include "host/dir.h"
#include "mailer/mailer_test_support.h"

namespace {

class AttachTest : public MailerTest {};

TEST(AttachDateTest, DayMonthYearJoinedByHyphens) {
  EXPECT_EQ(attach_date_text("05 Dec 91  13:45:00"), "05-Dec-91");
  EXPECT_EQ(attach_date_text("22 Dec 26"), "22-Dec-26");
  EXPECT_EQ(attach_date_text("short"), "sh-rt -  ");  // nine characters, blanks where the date is short
}

TEST_F(AttachTest, TheAttachMessageOfAWaitingBundleIsFound) {
  const struct {
    std::vector<std::tuple<std::string, std::string, std::uint16_t, std::string>> messages;  // name, subject, node, from
    std::optional<std::string> found;
  } cases[] = {
      {{{"1.MSG", "OUT\\00000000.MO0", 10, "ARCmail"}}, "OUT\\00000000.MO0"},
      {{{"1.MSG", "out\\00000000.sa12", 10, "arcmail"}}, "out\\00000000.sa12"},
      {{{"1.MSG", "OUT\\00000000.MO0", 11, "ARCmail"}}, std::nullopt},            // to another node
      {{{"1.MSG", "OUT\\00000000.MO0", 10, "Joe Node"}}, std::nullopt},           // not from ARCmail
      {{{"1.MSG", "C:\\OTHER\\00000000.MO0", 10, "ARCmail"}}, std::nullopt},      // outside the outbound directory
      {{{"1.MSG", "OUT\\00000000.MO0 -rf /", 10, "ARCmail"}}, std::nullopt},      // not a bundle name
      {{{"1.MSG", "OUT\\00000001.MO0", 10, "ARCmail"}}, std::nullopt},            // another destination's bundle
      {{{"1.MSG", "OUT\\README.TXT", 10, "ARCmail"}, {"2.MSG", "OUT\\00000000.FR1", 10, "ARCmail"}},
       "OUT\\00000000.FR1"},
  };
  for (const auto& c : cases) {
    clear_outbound_and_netmail();
    for (const auto& [name, subject, node, from] : c.messages) write_stored(name, subject, 250, node, from);
    EXPECT_EQ(find_bundle_attach(run_.config, NetAddress{2, 250, 10, 0}), c.found);
  }
}

TEST_F(AttachTest, OfTwoAttachMessagesTheFirstTheSearchYieldsWins) {
  write_stored("1.MSG", "OUT\\00000000.MO0");
  write_stored("2.MSG", "OUT\\00000000.WE0");
  std::optional<host::FoundFile> first = host::dir_first("NET\\*.MSG");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(find_bundle_attach(run_.config, NetAddress{2, 250, 10, 0}),
            first->name == "1.MSG" ? "OUT\\00000000.MO0" : "OUT\\00000000.WE0");
}

}  // namespace
