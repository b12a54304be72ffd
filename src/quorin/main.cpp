#include "base/signals.h"
#include "quorin/apply.h"

int main(int argc, char** argv) {
  // A write to a closed pipe or past a file size limit fails instead of
  // ending the process, so that the failure path removes the temporary file.
  ignore_write_signals();
  run_quorin(argc, argv);
}
