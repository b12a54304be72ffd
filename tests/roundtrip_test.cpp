// Every coder's stream, decoded against the address space it was coded
// against, gives back the new file.
#include <gtest/gtest.h>

#include "support/finder_inputs.h"

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "base/seams.h"
#include "coder/coder.h"
#include "coder/decoder.h"
#include "morlaxen/settings.h"
#include "support/files.h"
#include "support/generate.h"
#include "support/quiet_stdout.h"

namespace {

// Quick mode has no stream type of its own: its output is decoded as type 3, while modes 1 to 4
// keep their number.
int32_t type_of(int32_t mode) { return mode == mode_quick ? 3 : mode; }

// Codes `in` (old file, new file and, when present, the patch file before the
// entry) with the coder of `mode` into a temporary file, reads the stream back
// and decodes it against the same old file and patch file. For MODE 1, 2 and 4
// the caller provides in.index.
void expect_round_trip(const pass_input& in, int32_t mode, int32_t vary = 0,
                       coder_result* coded = nullptr) {
  SCOPED_TRACE(testing::Message() << "mode " << mode << " vary " << vary);
  coding_pass pass;
  // Both thresholds move together: vary -3 gives 0 and 7, vary 300 gives 303 and 310.
  pass.min_gain = 3 + vary;
  pass.min_block = 10 + vary;
  coder_result result;
  FILE* out = seam_tmpfile();
  ASSERT_NE(out, nullptr);
  {
    // The inner braces end this object's life before the checks below report anything.
    quiet_stdout quiet;
    switch (mode) {
      case 1: code_mode1(in, pass, result, out); break;
      case 2: code_mode2(in, pass, result, out); break;
      case 3: code_mode3(in, pass, result, out); break;
      case 4: code_mode4(in, pass, result, out); break;
      default: code_quick(in, pass, result, out);
    }
  }
  // The coder must have advanced through the whole new file, not stopped short of its end.
  EXPECT_EQ(pass.new_pos, in.new_size);
  std::fflush(out);
  // The position after the last write is the stream's length; a failed ftell gives -1, which the
  // next line turns into an empty buffer instead of a huge size.
  const long written = std::ftell(out);
  bytes stream(size_t(written > 0 ? written : 0));
  std::rewind(out);
  ASSERT_EQ(std::fread(stream.data(), 1, stream.size(), out), stream.size());
  std::fclose(out);
  // patchsize counts 20 bytes beyond the stream itself, so an empty stream goes with a patchsize
  // of 20.
  EXPECT_EQ(result.patchsize - 20, written);
  // Handed over before decoding, so the caller has the counters even if a fatal check below
  // returns early.
  if (coded) *coded = result;

  decode_source src;
  src.old_data = in.old_data;
  src.old_size = in.old_size;
  src.patch_data = in.patch_data;
  src.patch_size = in.patch_data ? in.patch_size : 0;
  std::vector<uint8_t> rebuilt;
  const decode_result r = decode_stream(type_of(mode), stream.data(), stream.size(), src, rebuilt);
  ASSERT_TRUE(r.ok) << r.error << " at offset " << r.error_offset;
  EXPECT_EQ(r.commands, result.blocks);
  // Fatal, because the comparison that follows reads rebuilt.size() bytes from in.new_data and
  // would run past its end if the rebuilt file were longer.
  ASSERT_EQ(rebuilt.size(), size_t(in.new_size));
  EXPECT_TRUE(std::equal(rebuilt.begin(), rebuilt.end(), in.new_data)) << "rebuilt file differs";
}

bytes cat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Nothing is clamped: from + n must not exceed b.size().
bytes slice(const bytes& b, size_t from, size_t n) {
  return bytes(b.begin() + long(from), b.begin() + long(from + n));
}

struct pair_case {
  std::string name;
  bytes old_file;
  bytes new_file;
};

std::vector<pair_case> generated_pairs() {
  // The pairs share one seeded generator, so adding or moving a draw changes the data of the pairs
  // after it.
  std::mt19937 rng(3);
  std::vector<pair_case> pairs;
  const bytes base = random_bytes(40000, rng);
  const bytes text = random_bytes(40000, rng, 5);

  pairs.push_back({"random", random_bytes(5000, rng), random_bytes(7000, rng)});
  pairs.push_back({"identical", base, base});
  pairs.push_back({"shifted", base, cat({random_bytes(37, rng), base})});
  pairs.push_back({"shifted back", base, slice(base, 100, base.size() - 100)});
  pairs.push_back(
      {"moved blocks", base,
       cat({slice(base, 20000, 20000), slice(base, 0, 10000), slice(base, 10000, 10000)})});
  bytes edited = base;
  for (int i = 0; i < 50; ++i) {
    // The modulo needs a non-empty file: the 25 erasing rounds take at most 7500 of the 40000
    // bytes.
    const size_t at = rng() % edited.size();
    // Odd rounds insert 1 to 300 copies of one value; even rounds erase 1 to 300 bytes, cut off at
    // the file's end.
    if (i % 2)
      edited.insert(edited.begin() + long(at), 1 + rng() % 300, uint8_t(rng()));
    else
      edited.erase(edited.begin() + long(at),
                   edited.begin() + long(std::min(edited.size(), at + 1 + rng() % 300)));
  }
  pairs.push_back({"insertions and deletions", base, edited});
  bytes small_edits = text;
  // Bytes are replaced in place, so the size and all alignment with the old file stay; positions
  // may repeat, giving at most 200 changes.
  for (int i = 0; i < 200; ++i) small_edits[rng() % small_edits.size()] = uint8_t(rng());
  pairs.push_back({"small alphabet with edits", text, small_edits});
  bytes repeats;
  // 200 times 333 makes 66600 bytes, all found in an old file of only 1000, so the same source has
  // to serve again and again.
  for (int i = 0; i < 200; ++i) repeats.insert(repeats.end(), base.begin(), base.begin() + 333);
  pairs.push_back({"long repeats", slice(base, 0, 1000), repeats});
  pairs.push_back(
      {"runs of one value", bytes(30000, 0), cat({bytes(20000, 0), bytes(5, 1), bytes(20000, 0)})});
  pairs.push_back({"run against data", base, bytes(50000, 0x41)});
  // The 16384 random bytes part two stretches that are adjacent in the old file.
  pairs.push_back(
      {"unmatched 0x4000", base,
       cat({slice(base, 0, 5000), random_bytes(0x4000, rng), slice(base, 5000, 5000)})});
  pairs.push_back({"both empty", {}, {}});
  pairs.push_back({"empty old", {}, random_bytes(300, rng)});
  pairs.push_back({"empty new", base, {}});
  pairs.push_back({"one byte each", {0x42}, {0x42}});
  pairs.push_back({"one byte new", base, {base[7]}});
  pairs.push_back({"one byte old", {base[7]}, slice(base, 0, 100)});
  return pairs;
}

TEST(RoundTrip, EveryCoderOnGeneratedPairs) {
  for (const pair_case& p : generated_pairs()) {
    SCOPED_TRACE(p.name);
    const pass_input in = inputs(p.old_file, p.new_file);
    for (coding_mode mode : {mode_1, mode_2, mode_3, mode_4, mode_quick})
      expect_round_trip(in, mode);
  }
}

TEST(RoundTrip, QuickModeAcrossVary) {
  for (const pair_case& p : generated_pairs()) {
    SCOPED_TRACE(p.name);
    const pass_input in = inputs(p.old_file, p.new_file);
    // min_gain becomes 0, 2, 5, 124 and 303, with min_block 7 higher each time.
    for (int32_t vary : {-3, -1, 2, 121, 300}) expect_round_trip(in, mode_quick, vary);
  }
}

TEST(RoundTrip, QuickModeOnFilesBeyondTheLongestCopy) {
  std::mt19937 rng(4);
  bytes old_file = random_bytes(0x1000000 + 5000, rng);
  bytes new_file = old_file;
  // Flipping every bit guarantees a mismatch; the copies around it, 8388608 and 8393607 bytes,
  // each stay below 0xFFFFFF.
  new_file[0x800000] ^= 0xFF;
  coder_result result;
  expect_round_trip(inputs(old_file, new_file), mode_quick, 0, &result);
  EXPECT_EQ(result.blocks, 3u) << "copy, literal run of one byte, copy";
  // Of the 16782216 identical bytes, one copy takes 16777215, leaving 5001 for a second.
  expect_round_trip(inputs(old_file, old_file), mode_quick, 0, &result);
  EXPECT_EQ(result.blocks, 2u) << "0xFFFFFF bytes, then the rest";
}

}  // namespace
