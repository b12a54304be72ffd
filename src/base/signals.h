// The signals both programs handle. SIGINT, SIGTERM and SIGHUP (Ctrl-C, a
// kill, a closed terminal) are held off while a program writes, so that they
// end the run only where what it leaves is whole; the process then ends by
// the same signal, which shells and build tools see. SIGPIPE and SIGXFSZ are
// ignored for the whole run: a write to a closed console or past a file
// size limit fails and takes the normal failure path.
#pragma once
#include <csignal>

inline constexpr int handled_signals[] = {SIGINT, SIGTERM, SIGHUP};

// At the start of main.
void ignore_write_signals();

// Raises `sig` with its default action and unblocked; async-signal-safe.
// Returns only where that action does not end the process.
void end_by_signal(int sig);
