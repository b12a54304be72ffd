// The new size of an entry, found from its delta stream and the sizes alone
// (what the folder form uses to decide which files to read), is the size of
// the file the full rebuild makes, and -1 exactly when the rebuild fails to
// decode: on Morlaxen's patch files of every mode, entries that copy from
// earlier ones, and every byte of them flipped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/container_layout.h"
#include "patchfile/container_reader.h"
#include "quorin/rebuild.h"
#include "support/files.h"
#include "support/generate.h"
#include "support/process.h"

namespace {

void expect_same_answer(const bytes& patch, const patch_entry& e, const bytes& old_data,
                        const std::string& why) {
  std::vector<uint8_t> rebuilt;
  rebuild_outcome full =
      rebuild_entry(patch, e, old_data.data(), old_data.size(), nullptr, nullptr, rebuilt);
  const int64_t measured = rebuilt_size(patch, e);
  if (full.status == rebuild_status::bad_stream)
    EXPECT_EQ(measured, -1) << why;
  else
    EXPECT_EQ(measured, int64_t(rebuilt.size())) << why;
}

TEST(QuorinRebuiltSize, IsTheSizeOfTheRebuiltFile) {
  temp_dir dir;
  rng r(41);
  const bytes shared = random_bytes(r, 6000);
  std::vector<bytes> olds = {structured_bytes(r, 5000), random_bytes(r, 2000)};
  std::vector<bytes> news = {edited_copy(r, olds[0], 6), edited_copy(r, shared, 4)};
  write_file(dir.file("o0"), olds[0]);
  write_file(dir.file("o1"), olds[1]);
  write_file(dir.file("n0"), news[0]);
  write_file(dir.file("n1"), news[1]);
  write_file(dir.file("s"), shared);
  for (const std::vector<std::string>& mode :
       {std::vector<std::string>{}, {"MODE", "1"}, {"MODE", "2"}, {"MODE", "3"}, {"MODE", "4"}}) {
    unlink(dir.file("patch").c_str());
    // The shared data first, so that the second pair copies from it.
    for (const auto& [o, n] : {std::pair{"o1", "s"}, {"o0", "n0"}, {"s", "n1"}}) {
      std::vector<std::string> args = {o, n, "patch"};
      args.insert(args.end(), mode.begin(), mode.end());
      ASSERT_EQ(run_program(morlaxen_path(), args, dir.path).exit_code, 0);
    }
    const bytes patch = read_file(dir.file("patch"));
    const patch_listing info = read_patch_file(patch.data(), patch.size());
    ASSERT_EQ(info.entries.size(), 3u);
    const std::vector<bytes> old_of = {olds[1], olds[0], shared};
    const std::string name = mode.empty() ? "quick" : mode[1];
    for (size_t k = 0; k < 3; ++k) {
      expect_same_answer(patch, info.entries[k], old_of[k], name + " entry " + std::to_string(k));
      const patch_entry& e = info.entries[k];
      for (int32_t at = delta_offset(e); at < delta_offset(e) + delta_size(e); ++at) {
        bytes bad = patch;
        bad[size_t(at)] ^= 0x81;
        expect_same_answer(bad, e, old_of[k], name + " flip at " + std::to_string(at));
      }
    }
  }
}

}  // namespace
