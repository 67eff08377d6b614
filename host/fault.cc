#include "host/fault.h"

namespace host {

namespace {

int g_errors[3] = {0, 0, 0};

int& slot(FaultOp op) { return g_errors[static_cast<int>(op)]; }

}  // namespace

void inject_fault(FaultOp op, int error_number) { slot(op) = error_number; }

void clear_faults() {
  for (int& error : g_errors) error = 0;
}

int injected_fault(FaultOp op) { return slot(op); }

}  // namespace host
