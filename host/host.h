// The host layer: the only door between MIRLET/MIRSTAT and the operating system.
//
// The system speaks in MS-DOS terms: paths with drive letters and backslashes,
// case-insensitive 8.3 names, wildcard directory search, text files with CR LF
// line ends and a Ctrl-Z end mark, and a console.  This layer maps each of those
// onto a POSIX host.  Everything above it uses these headers and never calls
// POSIX, <filesystem> or the C library's file functions itself.
//
//   codec.h      little-endian encoding and decoding of on-disk records
//   console.h    standard output and standard error
//   error.h      the system's text for the last failed host operation
//   path.h       DOS-form path to host path
//   dir.h        wildcard directory search, in directory order
//   dir_tree.h   listing, making and removing directories
//   file.h       binary record files; delete and rename
//   folder.h     a directory held open, for work on many files inside it
//   text_file.h  text files: CR LF or LF line ends, Ctrl-Z; writing CR LF
//   env.h        the process environment
//   clock.h      calendar time, local time, time texts in the C locale
//   disk.h       free space of the current directory's or a path's file system
//   spawn.h      starting a child program and waiting for it
//   lock.h       an advisory lock on a file for the length of a run
//   library.h    shared libraries loaded when rare work needs them
//   access.h     what the process may write, asked without writing
//   background_sync.h  syncs of growing files in a helper thread
//   holders.h    the other processes that hold a file open
//   fault.h      injected failures, for tests
#pragma once

#include "host/access.h"
#include "host/background_sync.h"
#include "host/clock.h"
#include "host/codec.h"
#include "host/console.h"
#include "host/dir.h"
#include "host/dir_tree.h"
#include "host/disk.h"
#include "host/env.h"
#include "host/error.h"
#include "host/fault.h"
#include "host/file.h"
#include "host/folder.h"
#include "host/holders.h"
#include "host/library.h"
#include "host/lock.h"
#include "host/path.h"
#include "host/spawn.h"
#include "host/text_file.h"
