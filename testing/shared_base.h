// A Hudson base that MIRLET and a message editor (testing/hudson_editor.h)
// both wrote to, read file by file here rather than through the base's own
// code, and checked for what sharing it can break: texts of one message
// written over another's, headers written over each other, index files and
// counts that no longer agree with the headers, a message lost or stored
// twice, an editor's message missing from ECHOMAIL.BBS.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "msgbase/hudson_records.h"

namespace testing_support {

struct SharedMessage {
  int position = 0;
  HeaderRecord header;
  std::string text;  // the characters of its text blocks that lie in MSGTXT.BBS
};

struct SharedBase {
  std::vector<SharedMessage> messages;  // in position order
  std::vector<std::uint16_t> echomail;  // the positions ECHOMAIL.BBS lists
  // What does not fit together: blocks outside MSGTXT.BBS or shared, index
  // records and counts that disagree with the headers, numbers out of order.
  std::vector<std::string> faults;
};

// Reads the base in the host folder `dir` (its files in any letter case).
SharedBase read_shared_base(const std::string& dir);

struct ExpectedMessage {
  int board = 0;
  std::string text;
};

// What must be in the base, by subject: each of these exactly once, on its
// board, with its text, and no other message.
struct SharedBaseExpectation {
  std::map<std::string, ExpectedMessage> tossed;  // stored by MIRLET
  std::map<std::string, ExpectedMessage> editor;  // saved by the editor
};

// Adds the `saves` saves of the editor run `run` on `board`.
void expect_editor_saves(SharedBaseExpectation& expect, const std::string& run, int saves, int board);

// Everything that is wrong with `base` (empty: nothing): its faults, the
// messages that `expect` names and that are missing, stored more than once
// or with another text or board, the messages it does not name, an editor's
// message not marked local, and an ECHOMAIL.BBS that does not list exactly
// the positions of the local messages not yet sent, each once.
std::vector<std::string> shared_base_problems(const SharedBase& base, const SharedBaseExpectation& expect);

// The problems as one text for a test's message.
std::string problems_text(const std::vector<std::string>& problems);

}  // namespace testing_support
