// Planted for the check of system headers: a layer above host that calls the
// operating system itself.  Never compiled.
#include <unistd.h>

int probe_pid() { return static_cast<int>(getpid()); }
