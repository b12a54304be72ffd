// Speed of the MODE 1 to 4 finders on two generated 10 MB pairs, an
// executable-like one and a text one, driven by a loop that advances as the
// coders do. Prints MB/s per mode, the index build time, the index tables'
// size and the peak memory of the process.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_pairs.h"
#include "match/finders.h"
#include "match/gram_filter.h"
#include "match/index.h"
#include "match/suffix_keys.h"
#include "support/coder_walk.h"

namespace {

using bench::bytes;

using clock_type = std::chrono::steady_clock;

// Measures match finding without producing a patch. For each generated pair, bench_pair pads the
// data, builds one index and runs code_pass over the new file once per table row, timing each
// pass. code_pass lets walk_as_coder choose the positions and answers each with a finder's result,
// while table_bytes adds up the index's memory from its sizes.
double seconds_since(clock_type::time_point t) {
  return std::chrono::duration<double>(clock_type::now() - t).count();
}

struct pass_totals {
  long copies = 0;
  long literal_bytes = 0;
  long copied_bytes = 0;
};

// A pass of the finder as a coder drives it, without the writing.
pass_totals code_pass(const pass_input& in, int32_t mode) {
  coding_pass pass;
  const int32_t run_limit = mode == 2 ? 0x3FFF : 0xFFFFFF;
  const walk_totals w =
      walk_as_coder(in.new_size, run_limit, [&](int32_t np, int32_t cursor, match& m) {
        // The walk owns the position and cursor, so both are copied in before each search. The
        // same pass object serves the whole walk, carrying over whatever else the finders leave in
        // it.
        pass.new_pos = np;
        pass.old_cursor = cursor;
        const bool found = mode == 3 ? find_match_mode3(in, pass) : find_match(in, pass, mode);
        m = pass.m;
        return found ? walk_answer::copy : walk_answer::literal;
      });
  pass_totals t;
  t.copies = w.copies;
  t.literal_bytes = w.literal_bytes;
  t.copied_bytes = w.copied_bytes;
  return t;
}

size_t table_bytes(const position_index& ix, int32_t old_size) {
  size_t b = 0;
  // A table whose pointer is null adds nothing, so the sum follows what build_index has set up for
  // the mode.
  if (ix.old_nodes) b += size_t(old_size) * sizeof(list_node);
  if (ix.old_lists) b += 256 * sizeof(list_head);
  if (ix.old_lists2) b += 65536 * (sizeof(list_head) + sizeof(uint32_t));
  const suffix_table& t = ix.old_suffixes;
  if (t.sorted)
    b += size_t(t.count) * (sizeof(int32_t) + 1) +
         suffix_key_entries(t.key_bits) * sizeof(int32_t) + 2 * gram_filter_size(t.gram_bits);
  return b;
}

void bench_pair(const char* name, bytes old_data, bytes new_data) {
  // Sizes are taken before the extra zero byte is appended, so it stays outside the counted data.
  // Appending may reallocate, so the data pointers are fetched only afterwards.
  const int32_t old_size = int32_t(old_data.size());
  const int32_t new_size = int32_t(new_data.size());
  old_data.push_back(0);
  new_data.push_back(0);
  std::printf("%s: old %d bytes, new %d bytes\n", name, old_size, new_size);

  position_index ix;
  index_input ii;
  ii.mode = mode_1;
  ii.old_data = old_data.data();
  ii.old_size = old_size;
  auto t0 = clock_type::now();
  build_index(ii, ix);
  double build = seconds_since(t0);
  size_t tables = table_bytes(ix, old_size);
  std::printf(
      "  index build %.3f s (sorting goes on beside the passes), tables %zu bytes (%.2f "
      "per indexed byte)\n",
      build, tables, double(tables) / std::max(old_size, 1));

  pass_input in;
  in.old_data = old_data.data();
  in.old_size = old_size;
  in.new_data = new_data.data();
  in.new_size = new_size;
  in.index = &ix;
  // Stays unbuilt, for the MODE 3 row that runs without index tables; the other rows share ix.
  position_index none;
  const struct {
    int32_t mode;
    const char* label;
    const position_index* index;
  } runs[] = {{1, "MODE 1", &ix},
              {2, "MODE 2", &ix},

              {3, "MODE 3 (with the index, as in AUTO)", &ix},
              {3, "MODE 3 (no index above 2 MB)", &none},
              {4, "MODE 4", &ix}};
  for (const auto& r : runs) {
    in.index = r.index;
    auto t = clock_type::now();
    pass_totals totals = code_pass(in, r.mode);
    double s = seconds_since(t);
    std::printf("  %-38s %8.2f MB/s  (%.2f s, %ld copies, %ld literal bytes)\n", r.label,
                new_size / 1048576.0 / s, s, totals.copies, totals.literal_bytes);
    std::fflush(stdout);
  }
  // Has to wait until the last pass, since in.index points to ix during the runs.
  release_index(ix);
}

}  // namespace

int main() {
  // bench_pair takes its vectors by value, so the padding goes into copies, which count towards
  // the peak memory too.
  for (bench::pair& p : bench::generated_pairs()) bench_pair(p.name, p.old_data, p.new_data);
  // The peak covers the whole process up to here, including the generated data and both pairs, not
  // one mode's share.
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("peak memory (maxrss) %ld KB\n", long(ru.ru_maxrss));
  return 0;
}
