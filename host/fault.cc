#include "host/fault.h"

#include <signal.h>
#include <unistd.h>

#include <array>

namespace host {

namespace {

struct Plan {
  std::array<int, 6> persistent{};  // per FaultOp: the error of every call, or 0
  std::uint64_t calls = 0;          // changing calls counted so far
  std::uint64_t fail_at = 0;        // the call to fail (0: none)
  int fail_error = 0;
  std::uint64_t kill_at = 0;        // the call to kill the process at (0: none)
};

Plan g_plan;

}  // namespace

void inject_fault(FaultOp op, int error_number) { g_plan.persistent[static_cast<std::size_t>(op)] = error_number; }

void fail_changing_call(std::uint64_t k, int error_number) {
  g_plan.fail_at = g_plan.calls + k;
  g_plan.fail_error = error_number;
}

void kill_at_changing_call(std::uint64_t k) { g_plan.kill_at = g_plan.calls + k; }

std::uint64_t changing_calls() { return g_plan.calls; }

void clear_faults() { g_plan = Plan{}; }

int fault_for(FaultOp op) {
  const std::uint64_t call = ++g_plan.calls;
  if (call == g_plan.kill_at) {
    // Nothing is flushed or closed: the kernel keeps what was written, as
    // after a crash of the process.
    raise(SIGKILL);
    _exit(137);  // never reached: SIGKILL cannot be caught
  }
  if (call == g_plan.fail_at) return g_plan.fail_error;
  return g_plan.persistent[static_cast<std::size_t>(op)];
}

}  // namespace host
