// The last step of both programs: standard output flushed, so that all it
// shows is out before a waiting reader sees the end, then the end by the
// signal that interrupted the run, if any, else by the return code.
#pragma once

[[noreturn]] void end_process(int code, int pending_signal = 0);

// The answer to "?": the version text, the usage text and the help text,
// each as a line; return code 0.
[[noreturn]] void answer_help(const char* version, const char* usage, const char* help);
