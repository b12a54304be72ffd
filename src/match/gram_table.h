// The block table's fine kind, for searches that need only a few common
// bytes: the hash of the gram_table_length bytes at every gram_table_step-th
// indexed position, and for each hash value how many there are and a chain
// through their positions from the last one back. A place whose common
// length with the new data is at least gram_table_need covers a whole gram
// at an offset below gram_table_step from it, and one at each later step
// that its length reaches; so looking up, for every offset below the step,
// one gram of the new data that such a place would cover hands over every
// such place, among shorter places and grams whose hash only collides.
//
// It stands in for the old file's sorted suffixes until they are sorted: a
// default search needs only gram_table_need bytes, so where the grams it
// looks up are rare (a pair of nearly identical files) the pass goes on
// and may end before the sort would begin. Built by the first search that
// would wait, on up to four threads that each pass over the file for the
// chains of their share of the hash values (written in the order of the
// positions, the share's heads in the caches for the most part), and
// shared by every pass of the index.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

inline constexpr int32_t gram_table_step = 2;
inline constexpr int32_t gram_table_length = 4;
inline constexpr int32_t gram_table_need = gram_table_step - 1 + gram_table_length;

// The old files that get one. It costs about two bytes for every byte of
// the file, and the sort waits for it; a smaller file is sorted in about
// the time its grams would save.
inline constexpr int64_t gram_table_from = int64_t(64) << 20;

// Of one hash value: the last gram, -1: none, and how many there are.
struct gram_bucket {
  int32_t last;
  int32_t count;
};

struct gram_table {
  gram_bucket* buckets = nullptr;  // 2^bits
  int32_t* chain = nullptr;        // gram k: the gram before it of the same hash, -1: none
  int32_t first = 0;               // gram k lies at first + k * gram_table_step
  int32_t bits = 0;                // 0: no table
};

// Fills `t` (its memory from seam_malloc) with the grams of the indexed
// bytes data[first, first + count), whose positions it holds as file
// offsets, in parts on up to `threads` threads (this one among them) for a
// large file. `stop` is asked now and then, on this thread; false, with
// nothing kept, when it said true, when the memory cannot be had, or when
// there is no gram. The table is the same however it is built.
bool build_gram_table(gram_table& t, const uint8_t* data, int32_t first, int32_t count,
                      bool (*stop)(void*), void* context, int threads = 1);

void free_gram_table(gram_table& t);

// The grams whose hash is that of the gram_table_length bytes at `p`: the
// last of them, whose chain leads through the others by falling position.
gram_bucket grams_like(const gram_table& t, const uint8_t* p);

inline int32_t gram_position(const gram_table& t, int32_t k) {
  return t.first + k * gram_table_step;
}

// One index's table, built by the first search that asks while the old
// file's suffixes are sorted, then read by every pass without a lock.
//
// The table and the sort are never in memory at once: the sort's array and
// working memory are more than three times the table, and a nearly
// identical pair is coded from the table alone. So the old file's sort
// waits at `sort_gate` while the passes have the table; once a search finds
// that they cannot do without the sort, the table is given up (no search
// builds or reads it again) and freed, and then the gate opens.
struct shared_gram_table {
  std::mutex building;
  // 0: not built, 1: built, 2: none to be had, 3: given up for the sort.
  std::atomic<int32_t> state{0};
  gram_table table;
  // The searches reading the table; it is freed when none is.
  std::atomic<int32_t> readers{0};
  // Whether the old file's sort may begin; closed only by the index, for a
  // sort on a thread of its own.
  std::atomic<bool> sort_gate{true};
  // The passes that walk the old file meanwhile, instead of waiting, and
  // the walks they began.
  std::atomic<int32_t> walkers{0};
  std::atomic<int32_t> walks{0};
};

// Passes that may walk the old file at once while its suffixes are sorted,
// and the walks of all of them: a walk scans the whole file, on a core and
// through memory that the sort could use. A pass of nearly identical files
// needs a few where the tables cannot tell; one that needs many ends after
// the sort all the same.
inline constexpr int32_t most_walkers = 1;
inline constexpr int32_t most_walks = 64;

// While the sort waits at its gate, the walks that are always begun rather
// than opening it: a nearly identical pair needs one or two near its start,
// where the pace of the passes tells nothing yet.
inline constexpr int32_t gated_walks = 2;

// Whether a pass at new_pos of new_size bytes walks while the sort waits,
// instead of opening the gate: within gated_walks, or while the walks so
// far, at the pace of the pass, come to at most most_walks for the whole
// new file.
bool walk_before_sort(const shared_gram_table& s, int32_t new_pos, int32_t new_size);

// Whether the old file's sort still waits for the table to be given up.
inline bool sort_gated(const shared_gram_table& s) {
  return !s.sort_gate.load(std::memory_order_acquire);
}

// Gives the table up for good: waits for the searches that read it, frees
// it, and opens the gate. The caller must not hold it.
void open_sort_gate(shared_gram_table& s);

// The table of data[first, first + count), built here if no search built
// it yet (another search that builds it is waited for), held for the caller
// until put_grams; null when it could not be built, or was given up (then
// nothing is held). A build that `stop` ends leaves it to the next search;
// one that cannot be had opens the gate.
const gram_table* hold_grams(shared_gram_table& s, const uint8_t* data, int32_t first,
                             int32_t count, bool (*stop)(void*), void* context);

// The table if it is built, without building it; held as above.
const gram_table* hold_built_grams(shared_gram_table& s);

// Lets go of a table that hold_grams or hold_built_grams handed over.
void put_grams(shared_gram_table& s);
