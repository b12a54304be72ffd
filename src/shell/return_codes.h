// The return codes of both programs.
#pragma once

inline constexpr int rc_ok = 0;       // the normal end, and the answer to "?"
inline constexpr int rc_refused = 5;  // a request refused before anything was written
inline constexpr int rc_open = 10;    // an input that cannot be opened
inline constexpr int rc_failed = 15;  // every other failure
