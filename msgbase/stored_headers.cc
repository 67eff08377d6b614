/*
 * Reads just the fixed-size header at the start of each *.MSG file and passes it on decoded, so
 * the message text is never loaded and one file at a time is open.
 */
#include "msgbase/stored_headers.h"

#include <array>

#include "frame/fatal.h"
#include "host/dir.h"
#include "host/file.h"
#include "msgbase/stored_message.h"

void for_each_stored_header(const std::string& netmail_dir,
                            const std::function<bool(const std::string& name, const StoredMsgHeader& header)>& visit) {
  host::DirSearch search = host::dir_search(netmail_dir + "*.MSG");
  while (std::optional<host::FoundFile> found = host::dir_next(search)) {
    std::optional<host::File> file = host::open_file(netmail_dir + found->name, host::OpenMode::read);
    if (!file) fatal_error(FatalError::open_packet);
    std::array<std::uint8_t, kStoredMsgHeaderSize> bytes{};
    std::optional<std::size_t> got = file->read(bytes.data(), bytes.size());
    if (!got) fatal_error(FatalError::unpack_packet);
    // Dropping the file here closes it before the visitor runs, so the callback never works while
    // this handle is held.
    file.reset();
    if (!visit(found->name, decode_stored_header(std::span(bytes.data(), *got)))) return;
  }
}
