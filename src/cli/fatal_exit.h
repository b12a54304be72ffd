// Every run of Morlaxen ends here, the normal end included: release all
// memory, print the closing message, close the three files, then remove a
// patch file this run created (or put back one it was appending to) when the
// delete flag asks for it, and end the process with the return code.
#pragma once

inline constexpr int rc_ok = 0;
inline constexpr int rc_refused = 5;
inline constexpr int rc_open = 10;
inline constexpr int rc_failed = 15;

[[noreturn]] void fatal_exit(const char* message, int code, bool delete_patch);

// "\naborted - internal error #" and the number, then a deleting exit with 15.
[[noreturn]] void internal_error(const char* number);
