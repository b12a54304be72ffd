// Whole AUTO and AUTO DEEP runs of the built morlaxen: console bytes, the
// kept entry, and that it is exactly what the kept mode alone writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "patchfile/crc.h"
#include "support/files.h"
#include "support/generate.h"
#include "support/patch_bytes.h"
#include "support/process.h"

namespace {

process_result morlaxen(const temp_dir& dir, const std::vector<std::string>& args) {
  return run_program(morlaxen_path(), args, dir.path);
}

uint32_t crc_of(const bytes& b) { return crc_memory(b.data(), b.size()); }

const std::string sorting = "Sorting old...\n\x1b[1A\x1b[K\x1b[1A\n";
const std::string start = sorting + "Working on old\n Creating patchfile\n\n";

std::string pass_line(int n, bool deep) {
  char line[64];
  std::snprintf(line, sizeof line,
                deep ? "\r\x1b[1A\x1b[K Pass %2d of %2d\n" : "\r\x1b[1A\x1b[K Pass %d of %d\n", n,
                deep ? 12 : 4);
  return line;
}

std::string size_line(long patchsize) {
  char line[64];
  std::snprintf(line, sizeof line, "\r\x1b[1A\x1b[14C%8ld\n\n", patchsize);
  return line;
}

// Everything after the passes, for a created patch file.
std::string ending(const temp_dir& dir, const bytes& old_data, const bytes& new_data, int type,
                   long patchsize, unsigned blocks) {
  const bytes patch = read_file(dir.file("patch"));
  const uint32_t total = crc_memory(patch.data() + 8, patch.size() - 8);
  return finishing_lines("patch", total) +
         summary_row(int32_t(old_data.size()), crc_of(old_data), crc_of(new_data), type,
                     int32_t(patchsize), blocks) +
         "Finished.\n";
}

// 253 bytes that the new file does not share, then the 20 bytes that the new
// file copies: the copy is 253 bytes ahead of the cursor, which types 3 and 4
// code in one position byte, type 2 in two and type 1 in three. One more byte
// of the new file is found nowhere, so that no pass ends the optimizer early.
struct distance_pair {
  bytes old_data, new_data;
  distance_pair() {
    for (int i = 0; i < 253; ++i) old_data.push_back(uint8_t(i % 0x7F));
    for (int i = 0; i < 20; ++i) new_data.push_back(uint8_t(0x80 + i * 5));
    old_data.insert(old_data.end(), new_data.begin(), new_data.end());
    new_data.push_back(0x7F);
  }
};

// The percentages of a pass over that new file: a copy of 20 bytes, then a
// literal run of one.
const std::string percentages = "\r  0%\r 95%\r100%";

TEST(AutoE2E, ConsoleOfAnAutoRun) {
  temp_dir dir;
  distance_pair p;
  write_file(dir.file("old"), p.old_data);
  write_file(dir.file("new"), p.new_data);
  process_result r = morlaxen(dir, {"old", "new", "patch", "AUTO"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  std::string expected = start;
  for (int m = 1; m <= 4; ++m) expected += pass_line(m, false) + percentages;
  expected += "\r\x1b[K 100%\n" + ending(dir, p.old_data, p.new_data, 3, 24, 2);
  EXPECT_EQ(r.out, expected);
}

TEST(AutoE2E, ConsoleOfAVerboseAutoRun) {
  temp_dir dir;
  distance_pair p;
  write_file(dir.file("old"), p.old_data);
  write_file(dir.file("new"), p.new_data);
  process_result r = morlaxen(dir, {"old", "new", "patch", "AUTO", "VERBOSE"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const long sizes[] = {26, 25, 24, 24};
  std::string expected = start;
  for (int m = 1; m <= 4; ++m)
    expected += pass_line(m, false) + percentages + size_line(sizes[m - 1]);
  expected += "\x1b[1A\r\x1b[K" + ending(dir, p.old_data, p.new_data, 3, 24, 2);
  EXPECT_EQ(r.out, expected);
}

TEST(AutoE2E, ConsoleOfAVerboseAutoDeepRun) {
  temp_dir dir;
  distance_pair p;
  write_file(dir.file("old"), p.old_data);
  write_file(dir.file("new"), p.new_data);
  process_result r = morlaxen(dir, {"old", "new", "patch", "AUTO", "DEEP", "VERBOSE"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const long sizes[] = {26, 25, 24, 24};
  std::string expected = start;
  for (int n = 1; n <= 12; ++n)
    expected += pass_line(n, true) + percentages + size_line(sizes[(n - 1) / 3]);
  expected += "\x1b[1A Best result with MODE 3 VARY -1.\n\n";
  expected += "\x1b[1A\r\x1b[K" + ending(dir, p.old_data, p.new_data, 3, 24, 2);
  EXPECT_EQ(r.out, expected);
}

TEST(AutoE2E, IdenticalFilesStopAfterTheFirstPass) {
  temp_dir dir;
  rng g(1);
  const bytes data = random_bytes(g, 100);
  write_file(dir.file("old"), data);
  write_file(dir.file("new"), data);
  process_result r = morlaxen(dir, {"old", "new", "patch", "AUTO", "DEEP", "VERBOSE"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  std::string expected = start + pass_line(1, true) + "\r  0%" + size_line(22) +
                         "\x1b[1A Oldfile and newfile are identical.\n\n" +
                         "\x1b[1A Best result with MODE 1 VARY -1.\n\n" + "\x1b[1A\r\x1b[K" +
                         ending(dir, data, data, 1, 22, 1);
  EXPECT_EQ(r.out, expected);
}

TEST(AutoE2E, AnEmptyNewFileIsOnePass) {
  temp_dir dir;
  write_file(dir.file("old"), "something");
  write_file(dir.file("new"), bytes{});
  process_result r = morlaxen(dir, {"old", "new", "patch", "AUTO"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out, start + pass_line(1, false) + "\r\x1b[K 100%\n" +
                       ending(dir, to_bytes("something"), {}, 1, 20, 0));
}

// The entry AUTO keeps is byte for byte the entry of the kept mode and VARY.
TEST(AutoE2E, KeptEntryEqualsThatModeAlone) {
  for (uint64_t seed : {1, 2, 3, 4}) {
    temp_dir dir;
    rng g(seed);
    const bytes old_data = seed % 2 ? structured_bytes(g, 40000) : random_bytes(g, 30000);
    const bytes new_data = edited_copy(g, old_data, 20);
    write_file(dir.file("old"), old_data);
    write_file(dir.file("new"), new_data);
    for (bool deep : {false, true}) {
      std::vector<std::string> args = {"old", "new", "kept", "AUTO", "VERBOSE"};
      if (deep) args.push_back("DEEP");
      process_result r = morlaxen(dir, args);
      ASSERT_EQ(r.exit_code, 0) << r.out;
      const bytes kept = read_file(dir.file("kept"));
      const uint32_t type = word_at(kept, 28);
      std::string vary = "0";
      if (deep) {
        const std::string key = "Best result with MODE ";
        size_t at = r.out.find(key);
        ASSERT_NE(at, std::string::npos);
        vary = r.out.substr(r.out.find("VARY ", at) + 5);
        vary = vary.substr(0, vary.find('.'));
      }
      ASSERT_EQ(morlaxen(dir, {"old", "new", "alone", "MODE", std::to_string(type), "VARY", vary})
                    .exit_code,
                0);
      EXPECT_EQ(read_file(dir.file("alone")), kept) << "seed " << seed << " deep " << deep;
      std::remove(dir.file("kept").c_str());
      std::remove(dir.file("alone").c_str());
    }
  }
}

TEST(AutoE2E, AVaryGivenWithAutoChangesNothing) {
  temp_dir dir;
  distance_pair p;
  write_file(dir.file("old"), p.old_data);
  write_file(dir.file("new"), p.new_data);
  ASSERT_EQ(morlaxen(dir, {"old", "new", "a", "AUTO"}).exit_code, 0);
  ASSERT_EQ(morlaxen(dir, {"old", "new", "b", "AUTO", "VARY", "3"}).exit_code, 0);
  EXPECT_EQ(read_file(dir.file("a")), read_file(dir.file("b")));
}

}  // namespace
