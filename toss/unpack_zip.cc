#include "toss/unpack_zip.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <memory>
#include <type_traits>
#include <vector>

#include "frame/fatal.h"
#include "frame/log.h"
#include "frame/text.h"
#include "host/error.h"
#include "host/library.h"

namespace {

constexpr std::size_t kChunk = 64 * 1024;

// The functions of libarchive that the reader uses.  The library is loaded
// for each ZIP bundle, not linked: with the many libraries it brings (XML,
// ICU, compressors, crypto) it would double the memory and the start-up
// time of every run, most of which see no bundle.
struct Libarchive {
  host::Library library;
  decltype(&archive_read_new) read_new = nullptr;
  decltype(&archive_read_free) read_free = nullptr;
  decltype(&archive_read_support_format_zip_streamable) support_zip_streamable = nullptr;
  decltype(&archive_read_support_format_zip_seekable) support_zip_seekable = nullptr;
  decltype(&archive_read_set_callback_data) set_callback_data = nullptr;
  decltype(&archive_read_set_read_callback) set_read_callback = nullptr;
  decltype(&archive_read_set_seek_callback) set_seek_callback = nullptr;
  decltype(&archive_read_open1) open1 = nullptr;
  decltype(&archive_read_next_header) next_header = nullptr;
  decltype(&archive_read_data) read_data = nullptr;
  decltype(&archive_set_error) set_error = nullptr;
  decltype(&archive_error_string) error_string = nullptr;
  decltype(&archive_entry_pathname) entry_pathname = nullptr;
  decltype(&archive_entry_symlink) entry_symlink = nullptr;
  decltype(&archive_entry_hardlink) entry_hardlink = nullptr;
  decltype(&archive_entry_filetype) entry_filetype = nullptr;
};

// Loads libarchive and finds its functions.  None, with `why` set, when the
// library or one of them is missing.
std::optional<Libarchive> load_libarchive(std::string& why) {
  std::optional<host::Library> library = host::load_library(MIRLET_LIBARCHIVE_SONAME, &why);
  if (!library) return std::nullopt;
  Libarchive api{std::move(*library)};
  bool complete = true;
  const auto find = [&](auto& function, const char* name) {
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(api.library.symbol(name));
    if (function == nullptr) {
      complete = false;
      why = std::string(name) + " is missing";
    }
  };
  find(api.read_new, "archive_read_new");
  find(api.read_free, "archive_read_free");
  find(api.support_zip_streamable, "archive_read_support_format_zip_streamable");
  find(api.support_zip_seekable, "archive_read_support_format_zip_seekable");
  find(api.set_callback_data, "archive_read_set_callback_data");
  find(api.set_read_callback, "archive_read_set_read_callback");
  find(api.set_seek_callback, "archive_read_set_seek_callback");
  find(api.open1, "archive_read_open1");
  find(api.next_header, "archive_read_next_header");
  find(api.read_data, "archive_read_data");
  find(api.set_error, "archive_set_error");
  find(api.error_string, "archive_error_string");
  find(api.entry_pathname, "archive_entry_pathname");
  find(api.entry_symlink, "archive_entry_symlink");
  find(api.entry_hardlink, "archive_entry_hardlink");
  find(api.entry_filetype, "archive_entry_filetype");
  if (!complete) return std::nullopt;
  return api;
}

// The bundle as libarchive reads it: through the host file, in pieces.
struct Source {
  const Libarchive* api = nullptr;
  host::File* file = nullptr;
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kChunk);
  std::uint64_t position = 0;
  bool host_failed = false;  // a read or seek of the host failed (not damage)
};

la_ssize_t read_piece(archive* a, void* data, const void** piece) {
  Source& source = *static_cast<Source*>(data);
  std::optional<std::size_t> got = source.file->read(source.buffer.data(), source.buffer.size());
  if (!got) {
    source.host_failed = true;
    source.api->set_error(a, host::last_error(), "%s", host::last_error_text().c_str());
    return ARCHIVE_FATAL;
  }
  source.position += *got;
  *piece = source.buffer.data();
  return static_cast<la_ssize_t>(*got);
}

la_int64_t seek_to(archive* a, void* data, la_int64_t offset, int whence) {
  Source& source = *static_cast<Source*>(data);
  std::int64_t base = 0;
  if (whence == SEEK_CUR) {
    base = static_cast<std::int64_t>(source.position);
  } else if (whence == SEEK_END) {
    std::optional<std::uint64_t> length = source.file->length();
    if (!length) {
      source.host_failed = true;
      source.api->set_error(a, host::last_error(), "%s", host::last_error_text().c_str());
      return ARCHIVE_FATAL;
    }
    base = static_cast<std::int64_t>(*length);
  }
  const std::int64_t target = base + offset;
  if (target < 0) {
    source.api->set_error(a, EINVAL, "seek before the start of the bundle");
    return ARCHIVE_FATAL;
  }
  if (!source.file->seek(static_cast<std::uint64_t>(target))) {
    source.host_failed = true;
    source.api->set_error(a, host::last_error(), "%s", host::last_error_text().c_str());
    return ARCHIVE_FATAL;
  }
  source.position = static_cast<std::uint64_t>(target);
  return target;
}

std::string damaged(const Libarchive& api, archive* a) {
  const char* text = api.error_string(a);
  return strprintf("damaged ZIP archive (%s)", text != nullptr ? text : "no details");
}

// Why the member `entry` is not taken, or none when it is a packet.
std::optional<std::string> passed_over_because(const Libarchive& api, archive_entry* entry, std::string_view base) {
  if (api.entry_symlink(entry) != nullptr || api.entry_filetype(entry) == AE_IFLNK) return "a symbolic link";
  if (api.entry_hardlink(entry) != nullptr) return "a hard link";
  if (api.entry_filetype(entry) == AE_IFDIR) return "a directory";
  if (api.entry_filetype(entry) != AE_IFREG) return "no regular file";
  if (!names_a_packet(base)) return "no packet";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> unpack_zip(host::File& bundle, const std::string& bundle_path, Staging& staging) {
  std::string why;
  std::optional<Libarchive> loaded = load_libarchive(why);
  if (!loaded) return "libarchive cannot be loaded (" + why + ")";
  const Libarchive& api = *loaded;
  const auto free_reader = [&api](archive* a) { api.read_free(a); };
  std::unique_ptr<archive, decltype(free_reader)> reader(api.read_new(), free_reader);
  if (!reader) fatal_error(FatalError::memory);
  archive* a = reader.get();
  // The central directory names the members and their kinds; the local
  // headers alone do not tell a symbolic link from a file, nor a bundle cut
  // short between two members from a whole one.  Only an archive that
  // begins with the end of its central directory, the empty one, is read
  // from the front, which finds no member in it.
  std::uint8_t head[4] = {};
  const std::optional<std::size_t> head_length = bundle.read_at(0, head, sizeof head);
  if (!head_length) unreadable(bundle_path);
  if (*head_length == sizeof head && head[0] == 'P' && head[1] == 'K' && head[2] == 5 && head[3] == 6) {
    api.support_zip_streamable(a);
  } else {
    api.support_zip_seekable(a);
  }
  Source source;
  source.api = &api;
  source.file = &bundle;
  api.set_callback_data(a, &source);
  api.set_read_callback(a, read_piece);
  api.set_seek_callback(a, seek_to);
  // A host failure ends the run: the bundle is whole, and the next run
  // tries again.  Anything else is damage of the bundle.
  const auto failed = [&]() -> std::string {
    if (source.host_failed) unreadable(bundle_path);
    return damaged(api, a);
  };
  if (!bundle.seek(0)) unreadable(bundle_path);
  if (api.open1(a) != ARCHIVE_OK) return failed();

  std::vector<std::uint8_t> piece(kChunk);
  for (;;) {
    archive_entry* entry = nullptr;
    const int header = api.next_header(a, &entry);
    if (header == ARCHIVE_EOF) return std::nullopt;
    if (header < ARCHIVE_WARN) return failed();
    const char* pathname = api.entry_pathname(entry);
    const std::string member = pathname != nullptr ? pathname : "";
    if (std::optional<std::string> skip = passed_over_because(api, entry, member_base_name(member))) {
      log_event("%s: %s passed over, %s", shown_path(bundle_path).c_str(), member.c_str(), skip->c_str());
      continue;
    }
    if (staging.packets.size() >= kPacketsPerBundleMax) {
      return strprintf("more than %zu packets", kPacketsPerBundleMax);
    }
    host::File file = create_staged_packet(staging, member);
    for (;;) {
      const la_ssize_t got = api.read_data(a, piece.data(), piece.size());
      if (got == 0) break;
      if (got < 0) return failed();
      const auto n = static_cast<std::uint64_t>(got);
      // The count is of the bytes that come out, whatever the archive says
      // the member's size is.
      if (n > staging.byte_limit - staging.bytes) {
        staging.wants_room = staging.byte_limit < kUnpackedBytesMax;
        return strprintf("more than %llu bytes to unpack", static_cast<unsigned long long>(staging.byte_limit));
      }
      if (!file.write(piece.data(), static_cast<std::size_t>(n))) {
        log_problem("Unable to write %s: %s", shown_path(staging.inbound + staging.packets.back().staged).c_str(),
                    host::last_error_text().c_str());
        staging_write_failed();
      }
      staging.bytes += n;
    }
    if (!file.close()) {
      log_problem("Unable to write %s: %s", shown_path(staging.inbound + staging.packets.back().staged).c_str(),
                  host::last_error_text().c_str());
      staging_write_failed();
    }
  }
}
