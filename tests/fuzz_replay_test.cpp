// Every input under fuzz/seeds/<target>/ run through the check of its fuzz
// target, so that what the fuzzers once found stays fixed. Seeds named
// valid-* were made by Morlaxen and must decode, and a valid patch file must
// rebuild every new file it holds. The MODE 3, quick-mode and finder seeds are inputs
// their fuzzers kept for their coverage. The library's seeds are the valid
// patch files and the hostile ones of tests/testdata/hostile.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/api_check.h"
#include "support/files.h"
#include "support/finder_check.h"
#include "support/fuzz_checks.h"
#include "support/mode3_check.h"
#include "support/quick_check.h"
#include "support/tree_check.h"

namespace {

namespace fs = std::filesystem;

struct fuzz_target {
  const char* folder;
  fuzz_outcome (*check)(const uint8_t* data, size_t size);
  bool knows_crc;  // its inputs carry the CRC of the new file
};

const fuzz_target targets[] = {
    {"patchfile", check_patch_file_input, true}, {"decoder", check_decoder_input, false},
    {"mode3", check_mode3_input, false},         {"quick", check_quick_input, false},
    {"finder", check_finder_input, false},       {"api", check_api_input, true},
    {"tree", check_tree_body_input, false},
};

TEST(fuzz_replay, every_seed_folder_belongs_to_a_target) {
  for (const fs::directory_entry& d : fs::directory_iterator(FUZZ_SEEDS_DIR)) {
    bool known = false;
    for (const fuzz_target& t : targets) known = known || d.path().filename() == t.folder;
    EXPECT_TRUE(known) << d.path();
  }
}

TEST(fuzz_replay, seeds_keep_every_promise) {
  for (const fuzz_target& t : targets) {
    int seeds = 0;
    for (const fs::directory_entry& f :
         fs::directory_iterator(fs::path(FUZZ_SEEDS_DIR) / t.folder)) {
      SCOPED_TRACE(f.path().string());
      const bytes input = read_file(f.path().string());
      const fuzz_outcome outcome = t.check(input.data(), input.size());
      EXPECT_EQ(outcome.problem, "");
      if (f.path().filename().string().rfind("valid-", 0) == 0) {
        EXPECT_GT(outcome.streams, 0);
        EXPECT_EQ(outcome.decoded, outcome.streams);
        if (t.knows_crc) {
          EXPECT_EQ(outcome.rebuilt, outcome.streams);
        }
      }
      ++seeds;
    }
    EXPECT_GT(seeds, 0) << t.folder;
  }
}

}  // namespace
