// Walking the netmail folder: the headers of its stored messages, as the
// bundler and the housekeeping read them to find the attach messages of
// bundles.
#pragma once

#include <functional>
#include <string>

struct StoredMsgHeader;

// Calls `visit` with the file name and header of each stored message of the
// netmail folder `netmail_dir` (a directory prefix), in directory order,
// until it returns false.  A message that
// cannot be opened is fatal error 2, a header that cannot be read fatal
// error 3.
void for_each_stored_header(const std::string& netmail_dir,
                            const std::function<bool(const std::string& name, const StoredMsgHeader& header)>& visit);
