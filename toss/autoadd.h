// Areas added by the toss: with `autoadd` in the control file, echomail of
// an area the point does not carry adds that area to the areas file, with
// the first free board, instead of going to the netmail folder.
#pragma once

#include <optional>
#include <string_view>

struct MessageBase;
struct RunState;

// The board of the area `tag` once it is added to the areas file and to the
// run's area table: the lowest board from 1 to 200 that no area of the file
// or the table has, that is not the board for duplicates and that holds no
// message of the base `base`.  When the file names the area already (the
// user added it since the run read it) its line counts and nothing is
// written.  None, with a log line, when `autoadd` is not set, the tag
// cannot stand in the areas file, no board is free or the file cannot be
// rewritten (then the run ends with fatal error 37 once its work is done):
// the message then goes where it would without `autoadd`.
std::optional<int> auto_add_area(RunState& run, const MessageBase& base, std::string_view tag);
