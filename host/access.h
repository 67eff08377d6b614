// What this process may do with a path, asked of the host without doing it.
//
// `mirlet check` uses these to find a directory a run could not write, or a
// log it could not append to, before a run fails on it.  The answers come
// from the host's permission check for the effective user; they change
// nothing on the disk and open nothing.
#pragma once

#include <string_view>

namespace host {

enum class PathKind { missing, directory, regular, other };

// What the DOS-form `dos_path` names (a symbolic link followed): nothing, a
// directory, a regular file or anything else.
PathKind path_kind(std::string_view dos_path);

// True when `dos_dir` is a directory in which this process may create and
// remove entries.
bool may_write_directory(std::string_view dos_dir);

// True when `dos_path` could be opened for appending as the text files are
// (open_text_append): a regular file this process may write, or a missing
// one in a directory it may write.
bool may_append_file(std::string_view dos_path);

// True when the existing file `dos_path` may be read by users other than
// its owner and its group (its "others" read bit is set).
bool readable_by_others(std::string_view dos_path);

}  // namespace host
