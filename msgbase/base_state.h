// Inside the message stores: the process-wide state of the open base, shared
// by the operations on it and by the adding of messages.
#pragma once

#include <optional>
#include <unordered_map>
#include <vector>

#include "host/file.h"
#include "msgbase/hudson_records.h"

struct MessageBase {
  std::optional<host::File> idx;    // MSGIDX.BBS
  std::optional<host::File> info;   // MSGINFO.BBS
  std::optional<host::File> hdr;    // MSGHDR.BBS
  std::optional<host::File> txt;    // MSGTXT.BBS
  std::optional<host::File> toidx;  // MSGTOIDX.BBS
  InfoRecord info_record;
  std::vector<IndexRecord> index;   // one per header record, in position order
  // Message number -> its first position in the index, so that finding a
  // message costs no pass over the index.
  std::unordered_map<std::int16_t, int> first_position;
};

// Appends `record` to the in-memory index of `base`.
void index_append(MessageBase& base, const IndexRecord& record);

// The open base; every file is empty (none) while the base is closed.
MessageBase& message_base();
