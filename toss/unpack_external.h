// Bundles of the formats that an unpacker program reads (ARC, ARJ, LHA, RAR,
// ZOO), named by the control file's `unpack` lines.
#pragma once

#include <optional>
#include <string>

#include "toss/unpack_staging.h"

// The scratch directory of the unpacker in `inbound`: hidden, and the
// system's own.
std::string unpack_scratch_path(const std::string& inbound);

// Runs the unpacker `template_text` (%a: the bundle, %d: the scratch
// directory, both host paths; started directly, found along PATH) on the
// bundle `bundle_path` of the format `label`, then stages the packets found
// anywhere below the scratch directory (regular files of one link, named
// *.PKT) and removes the scratch directory with whatever else it holds.
// None when the bundle is unpacked; otherwise why it is refused (no or a
// broken template, an unpacker that cannot be started or fails, too many
// bytes or packets), nothing of it staged then.  Fatal error 3 when the
// scratch directory cannot be made or a packet not be moved, 28 when the
// scratch directory cannot be removed.
std::optional<std::string> unpack_external(const std::string& bundle_path, const char* label,
                                           const std::string& template_text, Staging& staging);

// Removes the scratch directory of `inbound` when it is there.  True when
// it was.  Fatal error 28 when it cannot be removed.
bool remove_unpack_scratch(const std::string& inbound);
