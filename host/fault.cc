#include "host/fault.h"

namespace host {

namespace {

int g_delete_error = 0;
int g_rename_error = 0;

int& slot(FaultOp op) { return op == FaultOp::delete_file ? g_delete_error : g_rename_error; }

}  // namespace

void inject_fault(FaultOp op, int error_number) { slot(op) = error_number; }

void clear_faults() {
  g_delete_error = 0;
  g_rename_error = 0;
}

int injected_fault(FaultOp op) { return slot(op); }

}  // namespace host
