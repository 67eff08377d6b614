// Injected failures, for tests of how the system reacts when the host fails
// an operation that permissions cannot make fail (the tests may run as root).
#pragma once

namespace host {

enum class FaultOp { delete_file, rename_file, replace_file };

// Makes every later call of `op` fail with the host error `error_number`
// without touching the file, until clear_faults().
void inject_fault(FaultOp op, int error_number);

// Removes every injected failure.
void clear_faults();

// Inside the host layer: the error to fail `op` with, or 0.
int injected_fault(FaultOp op);

}  // namespace host
