// Injected failures, for tests of how the system reacts when the host fails
// an operation that permissions cannot make fail (the tests may run as root),
// and of what a run leaves behind when it is killed.
//
// Every host call that changes what is on disk passes through here first: a
// write, a sync (of a file, a directory or a file system), the creation of a
// file, a rename, a truncation and a deletion.  Each such call is counted, so
// a test can learn how many a run makes and then fail, or kill the process
// at, the k-th of them.
#pragma once

#include <cstdint>

namespace host {

enum class FaultOp { write, sync, create, rename, truncate, remove };

// Makes every later call of `op` fail with the host error `error_number`
// without touching the file, until clear_faults().
void inject_fault(FaultOp op, int error_number);

// Makes the `k`-th changing call from now on (1 = the next) fail with
// `error_number`, without touching anything; the calls before and after it
// are carried out.
void fail_changing_call(std::uint64_t k, int error_number);

// Makes the process kill itself with SIGKILL just before the `k`-th changing
// call from now on (1 = the next), which is not carried out.  For a child
// process of a kill test.
void kill_at_changing_call(std::uint64_t k);

// The number of changing calls made since the last clear_faults().
std::uint64_t changing_calls();

// Removes every injected failure and planned kill and restarts the count.
void clear_faults();

// Inside the host layer: counts one changing call of `op` and returns the
// error to fail it with, or 0 to carry it out.  Kills the process when the
// plan says so.
int fault_for(FaultOp op);

}  // namespace host
