#include "base/signals.h"
#include "morlaxen/run_driver.h"

int main(int argc, char** argv) {
  // A console reader that went away, or a file size limit, must make a write
  // fail rather than end the process: the failure path then leaves the patch
  // file as it was. A failed console write does not end the run.
  ignore_write_signals();
  run_morlaxen(argc, argv);
}
