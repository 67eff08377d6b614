// Where a run finds the point's own files, the control file and the areas
// file: in the current directory, else in the home directory (environment
// MIRLET).
#pragma once

#include <optional>
#include <string>

#include "host/text_file.h"

struct RunConfig;

// Opens the file `name` for reading: in the current directory, or, when it
// cannot be opened there and a home directory is set, the file of that name
// in the home directory.  `opened`, when given, gets the DOS-form path it was
// opened under.  None when neither can be opened.
std::optional<host::TextReader> open_point_file(const RunConfig& config, const std::string& name,
                                                std::string* opened = nullptr);
