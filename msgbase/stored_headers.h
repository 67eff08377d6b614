// Reading the headers of the stored messages in the netmail folder, as the
// bundler and the housekeeping do to find the attach messages of bundles.
#pragma once

#include <functional>
#include <string>

struct RunConfig;
struct StoredMsgHeader;

// Calls `visit` with the file name and header of each stored message of the
// netmail folder, in directory order, until it returns false.  A message that
// cannot be opened is fatal error 2, a header that cannot be read fatal
// error 3.
void for_each_stored_header(const RunConfig& config,
                            const std::function<bool(const std::string& name, const StoredMsgHeader& header)>& visit);
