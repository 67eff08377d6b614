// The fixture of the scan tests: a point 2:250/10.5 below 2:250/10 in a
// temporary directory, with a message base BASE\, a netmail folder NET\ and an
// outbound directory OUT\, the areas NET.CHAT (board 2), FIDO.TEST (3) and
// LOCAL (1), and a fake archiver that logs its arguments and appends the
// packet to the bundle, so a bundle holds its packets byte for byte.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "frame/run_state.h"
#include "msgbase/add_message.h"
#include "msgbase/message_base.h"
#include "mailer/mailer_test_support.h"
#include "msgbase/msgbase_test_support.h"
#include "msgbase/stored_message.h"
#include "packet/packet_format.h"

class ScanTest : public MailerTest {
 protected:
  ScanTest() {
    write("fakearc",
          "#!/bin/sh\n"
          "printf '%s\\n' \"$@\" >> \"$(dirname \"$0\")/archiver.log\"\n"
          "cat \"$3\" >> \"$2\"\n");
    chmod(path("fakearc").c_str(), 0755);
    RunConfig& c = run_.config;
    c.compress_program = path("fakearc");
    c.compress_command = path("fakearc") + " a %a %f";
    run_.areas = {{2, "NET.CHAT"}, {3, "Fido.Test"}, {1, "LOCAL"}};
  }
  // Adds a message to the base and gives it the attribute `attr` (by default
  // entered here and not yet sent); returns its position.
  int add_local(int board, const std::string& text, std::uint8_t attr = kAttrLocal | kAttrUnexported,
                const std::string& subject = "Local message") {
    const bool was_open = base_.has_value();
    MessageBase& base = open_base();
    StoredMsgHeader m;
    m.from_name = "Point Sysop";
    m.to_name = "All";
    m.subject = subject;
    m.date_time = "22 Dec 26  09:40:00";
    const int position = base_count(base);
    add_message(base, board, m, text);
    HeaderRecord h;
    EXPECT_TRUE(base_read_header_at(base, position, h));
    h.msg_attr = attr;
    EXPECT_TRUE(base_write_header(base, h));
    if (!was_open) close_base();
    return position;
  }

  // ECHOMAIL.BBS listing `positions`.
  void write_echomail_list(const std::vector<int>& positions) {
    Bytes b;
    for (int p : positions) b.u16(static_cast<std::uint16_t>(p));
    write("BASE/ECHOMAIL.BBS", b.str());
  }

  std::uint8_t attr_at(int position) {
    const bool was_open = base_.has_value();
    HeaderRecord h;
    EXPECT_TRUE(base_read_header_at(open_base(), position, h));
    if (!was_open) close_base();
    return h.msg_attr;
  }

};
