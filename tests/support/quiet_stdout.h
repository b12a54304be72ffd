// Standard output sent to /dev/null while the object lives, so that the
// percentages of the coders and the messages of the index do not land among
// the output of a test or a benchmark. Flushes on the way in and out.
#pragma once

struct quiet_stdout {
  quiet_stdout();
  ~quiet_stdout();
  quiet_stdout(const quiet_stdout&) = delete;
  quiet_stdout& operator=(const quiet_stdout&) = delete;
  int saved;  // the descriptor standard output had
};
