// A pass resumed from any of its checkpoints codes the rest exactly as the
// whole pass did: the parallel AUTO optimizer codes its kept pass stretch by
// stretch from them, each stretch at its own offset of one file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <vector>

#include "coder/coder.h"
#include "support/finder_inputs.h"

namespace {

struct recorded {
  std::vector<coder_checkpoint> checkpoints;
};

void record(void* context, long, const coder_checkpoint* at) {
  if (at) static_cast<recorded*>(context)->checkpoints.push_back(*at);
}

bytes whole_stream(int32_t mode, const pass_input& in, int32_t vary, recorded& seen,
                   coder_result& result) {
  coding_pass pass;
  pass.min_gain = 3 + vary;
  pass.min_block = 10 + vary;
  coder_hooks hooks;
  hooks.context = &seen;
  hooks.on_progress = record;
  FILE* out = std::tmpfile();
  code_stream(variant_of(coding_mode(mode)), in, pass, result, out, hooks);
  std::fflush(out);
  bytes b(size_t(std::ftell(out)));
  std::rewind(out);
  EXPECT_EQ(std::fread(b.data(), 1, b.size(), out), b.size());
  std::fclose(out);
  return b;
}

// Codes every stretch between two checkpoints of the whole pass on its own,
// into one file at the stretch's offset, and compares with the whole pass.
void expect_stretches_make_the_stream(const pass_input& in, int32_t mode, int32_t vary) {
  recorded seen;
  coder_result whole;
  const bytes expected = whole_stream(mode, in, vary, seen, whole);
  ASSERT_GE(seen.checkpoints.size(), 10u);  // stretches enough to matter
  EXPECT_EQ(seen.checkpoints.front().new_pos, 0);

  FILE* file = std::tmpfile();
  uint8_t buffer[100];  // small, so that long runs go past it
  for (size_t i = 0; i < seen.checkpoints.size(); ++i) {
    const coder_checkpoint& from = seen.checkpoints[i];
    const bool last = i + 1 == seen.checkpoints.size();
    const int32_t until = last ? in.new_size : seen.checkpoints[i + 1].new_pos;
    coding_pass pass;  // fresh, as on another thread
    pass.min_gain = 3 + vary;
    pass.min_block = 10 + vary;
    coder_result part;
    byte_sink out = offset_sink(fileno(file), from.patchsize - 20, buffer, sizeof buffer);
    code_from(variant_of(coding_mode(mode)), in, pass, part, out, from, until);
    ASSERT_TRUE(sink_flush(out));
    const coder_checkpoint to = last ? coder_checkpoint{} : seen.checkpoints[i + 1];
    EXPECT_EQ(pass.new_pos, last ? in.new_size : to.new_pos) << i;
    EXPECT_EQ(part.patchsize, last ? whole.patchsize : to.patchsize) << i;
    EXPECT_EQ(part.blocks, last ? whole.blocks : to.blocks) << i;
    if (last) {
      EXPECT_EQ(part.no_literal, whole.no_literal);
    } else {
      EXPECT_EQ(pass.old_cursor, to.old_cursor) << i;
    }
  }
  bytes got(expected.size() + 1);
  EXPECT_EQ(pread(fileno(file), got.data(), got.size(), 0), ssize_t(expected.size()));
  got.resize(expected.size());
  std::fclose(file);
  EXPECT_TRUE(got == expected);
}

TEST(CoderStretch, StretchesFromTheCheckpointsMakeTheWholeStream) {
  std::mt19937 rng(5);
  const data_kind kinds[] = {data_kind::executable, data_kind::text, data_kind::runs,
                             data_kind::repeats, data_kind::random};
  for (data_kind kind : kinds) {
    const bytes old_data = make_data(kind, 60000, rng);
    const bytes new_data = edit_data(old_data, 3000, rng);
    const bytes patch = make_patch_image(new_data, 10000, rng);
    for (int32_t mode : {1, 2, 3, 4}) {
      // Without two-byte lists the finders count the bytes of the first file
      // they search, which a stretch may meet in another order.
      for (lists_kind lists : {lists_kind::two_byte, lists_kind::one_byte}) {
        if (lists == lists_kind::one_byte && kind != data_kind::executable &&
            kind != data_kind::text)
          continue;
        loaded_files f;
        load_files(f, old_data, new_data, patch, lists, mode);
        for (int32_t vary : {-1, 0, 1}) {
          SCOPED_TRACE(testing::Message() << "kind " << int(kind) << " mode " << mode << " lists "
                                          << int(lists) << " vary " << vary);
          expect_stretches_make_the_stream(f.input(), mode, vary);
        }
      }
    }
  }
}

}  // namespace

// A stretch whose bytes cannot be written says so, whether they went
// through the buffer or past it.
TEST(CoderStretch, AFailedWriteShowsAtTheFlush) {
  const int fd = open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  uint8_t buffer[8];
  const bytes data(20, 0x41);
  for (size_t size : {size_t(3), data.size()}) {
    byte_sink out = offset_sink(fd, 0, buffer, sizeof buffer);
    sink_write(out, data.data(), size);
    EXPECT_FALSE(sink_flush(out)) << size;
  }
  byte_sink counted = counting_sink();
  sink_write(counted, data.data(), data.size());
  EXPECT_TRUE(sink_flush(counted));
  close(fd);
}
