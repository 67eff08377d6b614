// Wildcard directory search.
//
// A pattern is a DOS-form path whose last component may hold "*" and "?"
// ("C:\FIDO\IN\*.PKT", "OUT\00000000.MO?").  Only regular files match; names
// beginning with "." are hidden and never match.  A symbolic link is never a
// match, whatever it leads to: a link in a mail folder may lead out of it,
// and nothing the system reads or writes there is to be anything but the
// folder's own file.  The search keeps the names of the links it passed
// over, for the caller to tell of them.  A name is split at its last
// "." into name and extension, and each part is matched case-insensitively:
// "*" matches any run of characters, "?" exactly one character or, when only
// "?"s follow it in that part, none.  Matches come in the host's directory
// order, never sorted.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// One match of a directory search: the name as it stands in the directory and
// the file's length in bytes (0 from a search for names only).
struct FoundFile {
  std::string name;
  std::uint64_t size = 0;
};

// What a directory search learns of each match.
enum class SearchFor {
  sizes,  // the length of every match (a look at each file)
  names,  // the names alone: a match's kind is taken from the directory where
          // the file system records it, and its length is not learned
};

// An open directory search (first and next match).  Move-only; closes the
// directory when destroyed.
struct DirSearch {
  struct State;
  std::unique_ptr<State> state;

  DirSearch();
  DirSearch(DirSearch&&) noexcept;
  DirSearch& operator=(DirSearch&&) noexcept;
  ~DirSearch();
};

// Starts a search for `dos_pattern`.  A directory that does not exist gives a
// search without matches.  With `hidden_too`, names beginning with "." match
// as well: the system keeps its unfinished files under such names.
DirSearch dir_search(std::string_view dos_pattern, bool hidden_too = false, SearchFor what = SearchFor::sizes);

// The next match of `search`, or none when there are no more.
std::optional<FoundFile> dir_next(DirSearch& search);

// The names, as they stand in the directory, of the symbolic links that
// `search` has passed over so far (each matched the pattern), in directory
// order.
const std::vector<std::string>& links_passed_over(const DirSearch& search);

// The first match of `dos_pattern`, or none.  A fresh search every call.
std::optional<FoundFile> dir_first(std::string_view dos_pattern);

// True when the file name `name` matches the pattern `pattern` (both without
// directory) by the DOS rules above.
bool dos_name_matches(std::string_view pattern, std::string_view name);

// How many times the host layer has read a directory whole, for name lookup
// or search, since the process started.  Tests and benchmarks use it to check
// that work on a folder stays linear in the number of files.
std::uint64_t directory_reads();

}  // namespace host
