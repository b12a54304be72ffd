// Every run of Morlaxen ends here, the normal end included: release all
// memory, print the closing message, close the files and drop an unfinished
// new version of the patch file; when the delete flag asks for it, remove
// the empty patch file this run created, or report the one it was appending
// to as restored (it was never written), provided the name still holds that
// file untouched; then end the process with the return code, or by the
// signal that interrupted the writing phase.
#pragma once
#include "shell/return_codes.h"

[[noreturn]] void end_run(const char* message, int code, bool delete_patch);

// "\naborted - internal error #" and the number, then a deleting exit with 15.
[[noreturn]] void internal_error(const char* number);

// Ends the run with "*** Break" when an interrupt was recorded (interrupt.h);
// the loops that write call it between commands or chunks.
void check_interrupt();
