#include "host/dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "host/ascii.h"
#include "host/dir_cache.h"
#include "host/error.h"
#include "host/path.h"
#include "host/internal.h"

namespace host {

namespace {

bool only_question_marks(std::string_view pattern) {
  return pattern.find_first_not_of('?') == std::string_view::npos;
}

// Matches one part (name or extension) of a file name against the same part
// of a pattern.
bool part_matches(std::string_view pattern, std::string_view text) {
  while (!pattern.empty()) {
    char p = pattern.front();
    if (p == '*') {
      while (!pattern.empty() && pattern.front() == '*') pattern.remove_prefix(1);
      if (pattern.empty()) return true;
      for (std::size_t skip = 0; skip <= text.size(); ++skip) {
        if (part_matches(pattern, text.substr(skip))) return true;
      }
      return false;
    }
    if (text.empty()) {
      // "?" may stand for nothing, but only in the run of "?"s that ends the part.
      return only_question_marks(pattern);
    }
    if (p != '?' && ascii_lower(p) != ascii_lower(text.front())) return false;
    pattern.remove_prefix(1);
    text.remove_prefix(1);
  }
  return text.empty();
}

// Splits a name at its last "." into name and extension.
void split_extension(std::string_view full, std::string_view* name, std::string_view* ext) {
  std::size_t dot = full.rfind('.');
  if (dot == std::string_view::npos) {
    *name = full;
    *ext = std::string_view();
  } else {
    *name = full.substr(0, dot);
    *ext = full.substr(dot + 1);
  }
}

}  // namespace

struct DirSearch::State {
  OpenDir dir;  // null when the directory does not exist
  std::string host_dir;
  std::string pattern;
  bool hidden_too = false;
  SearchFor what = SearchFor::sizes;
  std::vector<std::string> links;  // matching names that are symbolic links
};

DirSearch::DirSearch() = default;
DirSearch::DirSearch(DirSearch&&) noexcept = default;
DirSearch& DirSearch::operator=(DirSearch&&) noexcept = default;
DirSearch::~DirSearch() = default;

bool dos_name_matches(std::string_view pattern, std::string_view name) {
  std::string_view pattern_name, pattern_ext, name_name, name_ext;
  split_extension(pattern, &pattern_name, &pattern_ext);
  split_extension(name, &name_name, &name_ext);
  return part_matches(pattern_name, name_name) && part_matches(pattern_ext, name_ext);
}

DirSearch dir_search(std::string_view dos_pattern, bool hidden_too, SearchFor what) {
  // The directory part keeps its last separator (or the drive's colon), so
  // that "\*.PKT" stays in the root and "C:*.PKT" in the drive's directory.
  std::size_t cut = dos_pattern.find_last_of("\\/");
  if (cut == std::string_view::npos) {
    cut = has_drive_letter(dos_pattern) ? 2 : 0;
  } else {
    ++cut;
  }
  DirSearch search;
  search.state = std::make_unique<DirSearch::State>();
  search.state->pattern = std::string(dos_pattern.substr(cut));
  search.state->hidden_too = hidden_too;
  search.state->what = what;
  Operation operation(dos_pattern.substr(0, cut).empty() ? std::string_view(".") : dos_pattern.substr(0, cut));
  std::optional<std::string> host_dir = resolve_existing(dos_pattern.substr(0, cut));
  if (!host_dir) return search;
  search.state->host_dir = *host_dir;
  operation.at(search.state->host_dir);
  search.state->dir.reset(opendir(host_dir->c_str()));
  if (search.state->dir) {
    count_directory_read();
  } else {
    set_last_error(errno);
  }
  return search;
}

std::optional<FoundFile> dir_next(DirSearch& search) {
  if (!search.state || !search.state->dir) return std::nullopt;
  DIR* d = search.state->dir.get();
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(d);
    if (entry == nullptr) {
      if (errno != 0) set_last_error(errno);
      return std::nullopt;
    }
    std::string_view name = entry->d_name;
    if (name.empty() || name == "." || name == "..") continue;
    if (name.front() == '.' && !search.state->hidden_too) continue;
    if (!dos_name_matches(search.state->pattern, name)) continue;
    if (entry->d_type == DT_LNK) {
      search.state->links.emplace_back(name);
      continue;
    }
    if (search.state->what == SearchFor::names && entry->d_type != DT_UNKNOWN) {
      if (entry->d_type != DT_REG) continue;
      return FoundFile{std::string(name), 0};
    }
    // The entry itself, never what a link names.
    struct stat st;
    if (fstatat(dirfd(d), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      search.state->links.emplace_back(name);
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    return FoundFile{std::string(name), static_cast<std::uint64_t>(st.st_size)};
  }
}

const std::vector<std::string>& links_passed_over(const DirSearch& search) {
  static const std::vector<std::string> none;
  return search.state ? search.state->links : none;
}

std::optional<FoundFile> dir_first(std::string_view dos_pattern) {
  DirSearch search = dir_search(dos_pattern);
  return dir_next(search);
}

}  // namespace host
