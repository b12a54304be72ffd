/*
 * Maps a load status to its message and its return code.
 */
#include "shell/load_failure.h"

#include "shell/return_codes.h"

const char* load_failure_format(load_status status) {
  switch (status) {
    case load_status::cannot_open: return "\nError while opening %s.\n\n";
    case load_status::not_regular: return "Cannot read %s, which is not a regular file.\n";
    case load_status::too_large: return "File %s is too large.\n";
    case load_status::read_error: return " Error while reading %s\n";
    case load_status::no_memory: return "Not enough memory\n";
    // Leaves the switch for the empty string, so ok prints nothing.
    case load_status::ok: break;
  }
  return "";
}

int load_failure_code(load_status status) {
  switch (status) {
    case load_status::ok: return rc_ok;
    case load_status::cannot_open: return rc_open;
    case load_status::not_regular: return rc_refused;
    // Takes in too_large, read_error and no_memory, and any status added later without its own
    // case.
    default: return rc_failed;
  }
}
