// ZIP bundles, read by MIRLET itself (libarchive) through the host layer.
#pragma once

#include <optional>
#include <string>

#include "host/file.h"
#include "toss/unpack_staging.h"

// Stages the packets of the ZIP bundle at `bundle_path`, open as `bundle`,
// by its central directory: regular members named *.PKT only, each written
// in pieces, counted against the staging's byte limit as it is written.
// Other members are passed over with a log line.  None when the bundle is
// unpacked; otherwise why it is refused (damaged, or too large), with what
// was staged of it still in `staging`.  Fatal error 3 when the host fails
// to read the bundle or to write a packet.
std::optional<std::string> unpack_zip(host::File& bundle, const std::string& bundle_path, Staging& staging);
