#include "testing/shared_base.h"

#include <strings.h>

#include <algorithm>
#include <set>

#include "testing/hudson_editor.h"
#include "testing/test_support.h"

namespace testing_support {

namespace {

// The bytes of the base file `name` in `dir`, found in any letter case;
// empty when there is none.
std::string base_file(const std::string& dir, const char* name) {
  for (const std::string& have : list_dir(dir)) {
    if (strcasecmp(have.c_str(), name) == 0) return read_file(dir + "/" + have).value_or("");
  }
  return "";
}

template <std::size_t N>
std::span<const std::uint8_t, N> record_at(const std::string& bytes, std::size_t index) {
  return std::span<const std::uint8_t, N>(reinterpret_cast<const std::uint8_t*>(bytes.data()) + index * N, N);
}

}  // namespace

SharedBase read_shared_base(const std::string& dir) {
  SharedBase base;
  const std::string info_bytes = base_file(dir, "MSGINFO.BBS");
  const std::string idx = base_file(dir, "MSGIDX.BBS");
  const std::string hdr = base_file(dir, "MSGHDR.BBS");
  const std::string txt = base_file(dir, "MSGTXT.BBS");
  const std::string toidx = base_file(dir, "MSGTOIDX.BBS");
  const std::string list = base_file(dir, "ECHOMAIL.BBS");
  std::vector<std::string>& faults = base.faults;

  std::string padded_info = info_bytes;
  padded_info.resize(kInfoRecordSize, '\0');
  if (info_bytes.size() < kInfoRecordSize) faults.push_back("MSGINFO.BBS is shorter than its record");
  const InfoRecord info = decode_info(record_at<kInfoRecordSize>(padded_info, 0));

  if (hdr.size() % kHeaderRecordSize != 0) faults.push_back("MSGHDR.BBS ends in a part of a record");
  const std::size_t count = hdr.size() / kHeaderRecordSize;
  if (idx.size() != count * kIndexRecordSize) {
    faults.push_back("MSGIDX.BBS holds " + std::to_string(idx.size() / kIndexRecordSize) + " records for " +
                     std::to_string(count) + " headers");
  }
  if (toidx.size() != count * kToIndexRecordSize) {
    faults.push_back("MSGTOIDX.BBS holds " + std::to_string(toidx.size() / kToIndexRecordSize) + " records for " +
                     std::to_string(count) + " headers");
  }
  const std::size_t blocks = txt.size() / kTextBlockSize;
  std::vector<int> owner(blocks, -1);  // block -> the position whose text it holds
  InfoRecord counted;
  std::uint16_t previous_number = 0;
  for (std::size_t p = 0; p < count; ++p) {
    SharedMessage m;
    m.position = static_cast<int>(p);
    m.header = decode_header(record_at<kHeaderRecordSize>(hdr, p));
    const HeaderRecord& h = m.header;
    const std::string at =
        "position " + std::to_string(p) + " (number " + std::to_string(h.msg_num) + ", \"" + h.subject + "\")";
    if (p > 0 && h.msg_num <= previous_number) faults.push_back(at + ": its number is not above the one before");
    previous_number = h.msg_num;
    const bool deleted = (h.msg_attr & kAttrDeleted) != 0;
    if (!deleted) {
      ++counted.total_active;
      if (h.board >= 1 && h.board <= kBoardCount) ++counted.active[static_cast<std::size_t>(h.board - 1)];
    }
    if (h.num_blocks <= 0) faults.push_back(at + ": " + std::to_string(h.num_blocks) + " text blocks");
    for (std::int64_t b = h.start_block; b < std::int64_t{h.start_block} + h.num_blocks; ++b) {
      if (static_cast<std::size_t>(b) >= blocks) {
        faults.push_back(at + ": text block " + std::to_string(b) + " lies beyond MSGTXT.BBS");
        break;
      }
      int& o = owner[static_cast<std::size_t>(b)];
      if (o >= 0)
        faults.push_back(at + ": text block " + std::to_string(b) + " is also position " + std::to_string(o) + "'s");
      o = static_cast<int>(p);
      m.text += text_block_chars(record_at<kTextBlockSize>(txt, static_cast<std::size_t>(b)));
    }
    if ((p + 1) * kIndexRecordSize <= idx.size()) {
      const IndexRecord i = decode_index(record_at<kIndexRecordSize>(idx, p));
      const bool number_ok = i.msg_num == h.msg_num || (deleted && i.msg_num == kDeletedNumber);
      if (!number_ok || i.board != h.board) {
        faults.push_back(at + ": MSGIDX.BBS says number " + std::to_string(i.msg_num) + ", board " +
                         std::to_string(i.board));
      }
    }
    if ((p + 1) * kToIndexRecordSize <= toidx.size()) {
      const auto want = encode_to_index(h.to_name);
      const auto have = record_at<kToIndexRecordSize>(toidx, p);
      if (!deleted && !std::equal(want.begin(), want.end(), have.begin())) {
        faults.push_back(at + ": MSGTOIDX.BBS names another addressee");
      }
    }
    base.messages.push_back(std::move(m));
  }
  if (info.total_active != counted.total_active) {
    faults.push_back("MSGINFO.BBS counts " + std::to_string(info.total_active) + " active messages, the headers " +
                     std::to_string(counted.total_active));
  }
  for (int b = 1; b <= kBoardCount; ++b) {
    const std::size_t i = static_cast<std::size_t>(b - 1);
    if (info.active[i] != counted.active[i]) {
      faults.push_back("MSGINFO.BBS counts " + std::to_string(info.active[i]) + " active messages on board " +
                       std::to_string(b) + ", the headers " + std::to_string(counted.active[i]));
    }
  }
  if (count > 0 && info.high_msg != previous_number) {
    faults.push_back("MSGINFO.BBS says the highest number is " + std::to_string(info.high_msg) + ", the last header " +
                     std::to_string(previous_number));
  }
  if (list.size() % 2 != 0) faults.push_back("ECHOMAIL.BBS ends in half a position");
  base.echomail = decode_number_list(std::span(reinterpret_cast<const std::uint8_t*>(list.data()), list.size()));
  return base;
}

void expect_editor_saves(SharedBaseExpectation& expect, const std::string& run, int saves, int board) {
  for (int i = 1; i <= saves; ++i) expect.editor[editor_save_subject(run, i)] = {board, editor_save_text(run, i)};
}

std::vector<std::string> shared_base_problems(const SharedBase& base, const SharedBaseExpectation& expect) {
  std::vector<std::string> problems = base.faults;
  std::map<std::string, std::vector<const SharedMessage*>> by_subject;
  for (const SharedMessage& m : base.messages) by_subject[m.header.subject].push_back(&m);
  const auto check = [&](const char* who, const std::map<std::string, ExpectedMessage>& messages) {
    for (const auto& [subject, want] : messages) {
      auto found = by_subject.find(subject);
      const std::size_t n = found == by_subject.end() ? 0 : found->second.size();
      if (n != 1) {
        problems.push_back(std::string(who) + " message \"" + subject + "\" is stored " + std::to_string(n) + " times");
        continue;
      }
      const SharedMessage& m = *found->second.front();
      if (m.text != want.text) {
        problems.push_back(std::string(who) + " message \"" + subject + "\" has another text: \"" +
                           m.text.substr(0, 60) + "\"");
      }
      if (m.header.board != want.board) {
        problems.push_back(std::string(who) + " message \"" + subject + "\" is on board " +
                           std::to_string(m.header.board));
      }
    }
  };
  check("tossed", expect.tossed);
  check("editor", expect.editor);
  std::set<int> waiting;  // local messages not yet sent
  for (const SharedMessage& m : base.messages) {
    const std::string& subject = m.header.subject;
    if (!expect.tossed.contains(subject) && !expect.editor.contains(subject)) {
      problems.push_back("position " + std::to_string(m.position) + " holds a message no one stored: \"" + subject +
                         "\"");
    }
    if (expect.editor.contains(subject) && (m.header.msg_attr & kAttrLocal) == 0) {
      problems.push_back("editor message \"" + subject + "\" is not marked local");
    }
    const std::uint8_t waits = kAttrLocal | kAttrUnexported;
    if ((m.header.msg_attr & (waits | kAttrDeleted)) == waits) waiting.insert(m.position);
  }
  std::set<int> listed;
  for (std::uint16_t position : base.echomail) {
    if (!listed.insert(position).second)
      problems.push_back("ECHOMAIL.BBS lists position " + std::to_string(position) + " twice");
    if (!waiting.contains(position)) {
      problems.push_back("ECHOMAIL.BBS lists position " + std::to_string(position) +
                         ", which holds no message waiting to be sent");
    }
  }
  for (int position : waiting) {
    if (!listed.contains(position)) {
      problems.push_back("ECHOMAIL.BBS does not list position " + std::to_string(position) + " (\"" +
                         base.messages[static_cast<std::size_t>(position)].header.subject + "\")");
    }
  }
  return problems;
}

std::string problems_text(const std::vector<std::string>& problems) {
  std::string text;
  const std::size_t shown = std::min<std::size_t>(problems.size(), 40);
  for (std::size_t i = 0; i < shown; ++i) text += problems[i] + "\n";
  if (problems.size() > shown) text += "... and " + std::to_string(problems.size() - shown) + " more\n";
  return text;
}

}  // namespace testing_support
