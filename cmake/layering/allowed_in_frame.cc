// A file of the run frame may use the host layer and its own folder.
#include "frame/log.h"
#include "host/file.h"

bool probe_allowed() { return log_is_open(); }
