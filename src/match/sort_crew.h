// Threads that help one sorting thread with the scans of a suffix sort: the
// sorting thread hands each member its share of one step and waits until
// every share is done, or (share_crew) takes parts of a step itself along
// with the helpers that come in time, so that a helper the system does not
// run soon holds nothing up. The helpers start with the sort, sleep between
// steps and end with it; where no thread can be had, the crew is smaller
// (down to the sorting thread alone), which changes nothing but the time.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

struct sort_crew {
  static constexpr int max_size = 32;
  int size = 1;  // the sorting thread and its helpers
  std::thread helpers[max_size - 1];
  // A step is announced by a new generation, and its end by `busy`, the
  // helpers still at it, falling to zero; all under the lock. A shared step
  // (`everyone` false) is joined only while `open`.
  std::mutex lock;
  std::condition_variable step_begun, step_done;
  uint32_t generation = 0;
  int32_t busy = 0;
  bool everyone = true;
  bool open = false;
  bool quit = false;
  void (*work)(void* context, int member) = nullptr;
  void* context = nullptr;
};

// The cores this process may run on, at most sort_crew::max_size.
int crew_cores();

// Starts up to `wanted` - 1 helpers (wanted at most max_size).
void start_crew(sort_crew& crew, int wanted);

// Runs work(context, m) for every member m below crew.size, member 0 on the
// calling thread, and returns when all are done.
void run_crew(sort_crew& crew, void (*work)(void*, int), void* context);

// Runs work(context, m) on the calling thread (m = 0) and on each helper m
// that starts before the calling thread is done with it, and returns when
// every one of them is done. The work must be shared among whoever runs it
// (by parts claimed in turn), since the calling thread may be alone.
void share_crew(sort_crew& crew, void (*work)(void*, int), void* context);

// Ends and joins the helpers.
void end_crew(sort_crew& crew);
