// DOS-form path to host path.
//
// The system keeps and shows paths in DOS form ("C:\FIDO\MSGBASE\MSGHDR.BBS").
// Only at a file operation is such a text turned into a host path:
//   - "\" and "/" both separate components; empty components and "." are
//     ignored; a path without a leading separator or drive is relative to the
//     current directory;
//   - ".." is taken apart by the text, before any name is looked up: it takes
//     back the component before it, and at the root of a drive or of the host
//     it stays at that root, as in DOS ("C:\..\X" is "C:\X"), so that no
//     path rises above the directory its drive stands for, whatever links
//     lie inside; a relative path keeps its leading ".."s (the current
//     directory's parent, as in DOS);
//   - a drive letter "X:" at the start stands for the host directory named by
//     the environment variable DOS_DRIVE_X (the letter in either case); without
//     that variable the path does not exist (ENOENT);
//   - each existing component is matched case-insensitively, an exact-case
//     match first, then the first case-insensitive match in directory order;
//   - a component that does not exist yet and is to be created gets its name
//     in lower case, or exactly as given when DOS_NAME_CASE=upper is set.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// The host path of an existing file or directory named by `dos_path`, or none
// (with last_error() set) when some component does not exist.
std::optional<std::string> resolve_existing(std::string_view dos_path);

// The host path under which `dos_path` is to be opened for creation: every
// directory component must exist; the last component is an existing entry of
// that directory when one matches case-insensitively, otherwise the name as
// the system formed it in lower case (as formed under DOS_NAME_CASE=upper).  None (with
// last_error() set) when a directory is missing or the path has no last
// component.
// With `existing` given, it is set to whether the path names an existing
// entry.
std::optional<std::string> resolve_for_create(std::string_view dos_path, bool* existing = nullptr);

// The name under which a new file `name` (one component) is created: in
// lower case, or as given when DOS_NAME_CASE=upper is set.
std::string created_name(std::string_view name);

// The host path of `dos_path` as the file operations would use it: the
// existing entry (resolve_existing), else the name it would be created
// under (resolve_for_create); none when a directory on the way is missing.
// For showing a path: the last error stays as it was.
std::optional<std::string> host_path_of(std::string_view dos_path);

// For showing a path whose directory is missing: the directories on the
// way that exist as they are on disk, the rest as they would be created
// (in lower case unless DOS_NAME_CASE=upper), what a person would type to
// make them.  None when the path cannot be taken apart (a drive with no
// directory).  The last error stays as it was.
std::optional<std::string> host_path_to_make(std::string_view dos_path);

// The current directory, as an absolute host path; "." when it cannot be
// told.
std::string current_directory();

// The absolute host path of the existing file or directory `dos_path`, with
// no "." or ".." and no symbolic link in it: what a mailer's flow file
// lists.  None (with last_error() set) when it does not exist.
std::optional<std::string> absolute_host_path(std::string_view dos_path);

// The names in the directory of `dos_path` that equal its last component,
// letter case ignored, in directory order: more than one when the directory
// holds the file in several spellings (MSGHDR.BBS and msghdr.bbs).  Empty
// when the directory holds none, or cannot be read.
std::vector<std::string> spellings_of(std::string_view dos_path);

}  // namespace host
