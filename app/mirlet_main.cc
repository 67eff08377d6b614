// MIRLET: the mail processor of a FidoNet point.
#include <string>
#include <vector>

#include "app/run.h"
#include "host/env.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return mirlet_entry(args, host::environment_entries());
}
