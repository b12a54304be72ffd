/*
 * Runs the coders over small files in memory and compares the console text, the bytes of the
 * stream and the counters of the result with values worked out by hand. Most tests go through
 * run_coder, which codes into a temporary file and reads it back, while hooks collect the
 * percentages and trace lines in one string. Where a test needs copies at exact places,
 * scripted_variant swaps the finder of a mode for one that answers from the_script, and the rest
 * of that mode stays in use. The script is a global, so a variant has to run before the next one
 * is made.
 */
#include "coder/coder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "morlaxen/coder_console.h"
#include "morlaxen/settings.h"
#include "support/files.h"
#include "support/process.h"

namespace {

struct coded {
  std::string console;  // the percentages and trace lines as the console shows them
  coder_result result;
  bytes stream;
};

void show_percentage(void* context, long percent, const coder_checkpoint*) {
  char text[16];
  // The carriage return comes first, so each percentage overwrites the one before on a console; 50
  // gives "\r 50%".
  std::snprintf(text, sizeof text, "\r%3ld%%", percent);
  *static_cast<std::string*>(context) += text;
}

void show_trace(void* context, const char* line) { *static_cast<std::string*>(context) += line; }

// Runs a coder into a temporary file, with hooks that write what the console
// would show into `console`.
coded run_coder(const coder_variant& v, const bytes& old_file, const bytes& new_file, bool trace,
                int32_t preset_no_literal = 0, int32_t patchsize_limit = INT32_MAX) {
  coded c;
  pass_input in;
  in.old_data = old_file.data();
  in.old_size = int32_t(old_file.size());
  in.new_data = new_file.data();
  in.new_size = int32_t(new_file.size());
  in.trace = trace;
  in.old_name = "old.bin";
  in.patch_name = "patch.mlx";
  coding_pass pass;
  // Set before the pass because modes other than mode_1 leave the value as they found it, and a
  // test can only see that with a value of its own.
  c.result.no_literal = preset_no_literal;
  c.result.patchsize_limit = patchsize_limit;
  coder_hooks hooks;
  hooks.context = &c.console;
  hooks.on_progress = show_percentage;
  hooks.on_trace = show_trace;
  FILE* out = std::tmpfile();
  code_stream(v, in, pass, c.result, out, hooks);
  std::fflush(out);
  // The position after the last write is the length of the stream, so it has to be read before the
  // rewind.
  c.stream.resize(size_t(std::ftell(out)));
  std::rewind(out);
  EXPECT_EQ(std::fread(c.stream.data(), 1, c.stream.size(), out), c.stream.size());
  std::fclose(out);
  return c;
}

coded run_mode(int32_t mode, const bytes& old_file, const bytes& new_file, bool trace) {
  return run_coder(variant_of(coding_mode(mode)), old_file, new_file, trace);
}

// A finder that answers from a table: at `new_pos` a copy of `length` bytes
// from `position`, or from old_cursor + `position` when `relative`. A
// new_pos of -1 stands for every position the table does not name.
struct scripted_copy {
  int32_t new_pos;
  int32_t length;
  int32_t position;
  bool relative = false;
};
// The finder is called with the input and the pass only, so its table has to be reachable from
// outside its arguments.
std::vector<scripted_copy> the_script;

// An entry that names the position wins over a -1 entry wherever it stands in the table: a -1
// entry is taken only while there is no hit, and a later exact one replaces it.
bool scripted(const pass_input& in, coding_pass& pass) {
  const scripted_copy* hit = nullptr;
  for (const scripted_copy& c : the_script)
    if (c.new_pos == pass.new_pos || (c.new_pos == -1 && !hit)) hit = &c;
  // A copy that would run past the end of the new file is refused, which leaves the byte to a
  // literal run. With copies of 3 in a file of 10 bytes, the one at 9 is refused.
  if (!hit || pass.new_pos + hit->length > in.new_size) return false;
  pass.m.length = hit->length;
  pass.m.position = hit->relative ? pass.old_cursor + hit->position : hit->position;
  return true;
}

coder_variant scripted_variant(int32_t mode, const std::vector<scripted_copy>& script) {
  the_script = script;
  coder_variant v = variant_of(coding_mode(mode));
  v.find = scripted;
  v.known_misses = nullptr;  // the shipped finder's knowledge says nothing of the script
  return v;
}

const bytes fox = to_bytes("the quick brown fox jumps over the lazy dog");
const bytes red_fox = to_bytes("the quick red fox jumps over the lazy brown dog!");

// The preset 7 turns into 1: mode_1 sets no_literal even when there is no command. The patch size
// is still 20, the fixed part counted before any command.
TEST(Coder, EmptyNewFileWritesNothing) {
  const coded c = run_coder(variant_of(mode_1), fox, {}, false, 7);
  EXPECT_EQ(c.console, "");
  EXPECT_TRUE(c.stream.empty());
  EXPECT_EQ(c.result.patchsize, 20);
  EXPECT_EQ(c.result.blocks, 0u);
  EXPECT_EQ(c.result.no_literal, 1);
}

TEST(Coder, PercentagesOfOneAndTwoByteFiles) {
  EXPECT_EQ(run_mode(mode_quick, fox, to_bytes("a"), false).console, "\r  0%\r100%");
  const coded two = run_mode(mode_quick, fox, to_bytes("ab"), false);
  EXPECT_EQ(two.console, "\r  0%\r 50%\r100%");
  // The literal is split because a and b are hex digits and would otherwise be read as part of the
  // \x02 escape.
  EXPECT_EQ(two.stream, to_bytes("\x02"
                                 "ab"));
  EXPECT_EQ(two.result.blocks, 1u);
}

TEST(Coder, QuickModeTraceOfTheFoxes) {
  const coded c = run_mode(mode_quick, fox, red_fox, true);
  EXPECT_EQ(c.console,
            "       0 match:       10 bytes from position        0 in old.bin\n"
            "      10 data:         3 bytes\n"
            "      13 match:       25 bytes from position       15 in old.bin\n"
            "      38 data:        10 bytes\n");
  // What the stream says, after the header of the last run, is new-file data.
  const bytes expected = {0x8A, 0x00, 0x03, 'r', 'e', 'd', 0x99, 0x05, 0x0A, 'b',
                          'r',  'o',  'w',  'n', ' ', 'd', 'o',  'g',  '!'};
  // 0x8A is 0x80 plus the copy length 10, followed by distance 0. 0x03 heads the run "red". 0x99
  // is 0x80 plus 25, and its distance is 5 because the cursor stands at 10 after the first copy
  // and the second starts at 15. 0x0A heads the last ten bytes.
  EXPECT_EQ(c.stream, expected);
  EXPECT_EQ(c.result.blocks, 4u);
  EXPECT_EQ(c.result.patchsize - 20, int32_t(c.stream.size()));
}

TEST(Coder, TraceOfAOneByteRunEndsInABlank) {
  const coded c = run_mode(mode_quick, fox, to_bytes("!"), true);
  EXPECT_EQ(c.console, "       0 data:         1 byte \n");
}

TEST(Coder, TraceNamesThePatchFileForItsPositions) {
  // Old file of 43 bytes: position 100 is patch offset 57.
  for (int32_t mode : {1, 2, 4}) {
    const coded c = run_coder(scripted_variant(mode, {{0, 4, 100}}), fox, to_bytes("abcdef"), true);
    EXPECT_EQ(c.console,
              "       0 match:        4 bytes from position       57 in patch.mlx\n"
              "       4 data:         2 bytes\n")
        << mode;
  }
  // Position 20 lies below the old size of 43, so the same coder names the old file and shows the
  // position unchanged.
  const coded c = run_coder(scripted_variant(1, {{0, 4, 20}}), fox, to_bytes("abcd"), true);
  EXPECT_EQ(c.console, "       0 match:        4 bytes from position       20 in old.bin\n");
}

TEST(Coder, Type3CodersAlwaysNameTheOldFile) {
  for (coding_mode mode : {mode_3, mode_quick}) {
    // Position 50 is past the 43 bytes of the old file, yet these modes show it as it is and do
    // not switch to the patch name.
    const coded c = run_coder(scripted_variant(mode, {{0, 4, 50}}), fox, to_bytes("abcd"), true);
    EXPECT_EQ(c.console, "       0 match:        4 bytes from position       50 in old.bin\n");
  }
}

TEST(Coder, NoLiteralTellsWhetherCopiesCodedAll) {
  const std::vector<scripted_copy> every = {{-1, 3, 0}};
  coded c = run_coder(scripted_variant(1, every), fox, to_bytes("thethethe"), false, 0);
  EXPECT_EQ(c.result.no_literal, 1);
  EXPECT_EQ(c.result.blocks, 3u);
  // Three copies code the first nine bytes; the tenth has no room for a copy of 3 and becomes a
  // literal, which clears the flag.
  c = run_coder(scripted_variant(1, every), fox, to_bytes("thethethe!"), false, 0);
  EXPECT_EQ(c.result.no_literal, 0);
  for (coding_mode mode : {mode_2, mode_3, mode_4, mode_quick}) {
    c = run_coder(scripted_variant(mode, every), fox, to_bytes("x"), false, 7);
    EXPECT_EQ(c.result.no_literal, 7) << mode;
  }
}

TEST(Coder, CursorMovesToTheEndOfEachCopy) {
  // Copies from 3, 8, 13: in type 1 each a distance of 3 from the cursor.
  const coded c =
      run_coder(scripted_variant(1, {{-1, 2, 3, true}}), fox, to_bytes(" q k  "), false);
  // The cursor starts at 0, so the first copy is from 3 and leaves it at 5; the next is from 8 and
  // leaves it at 10, and the last is from 13. Each takes two bytes, 0x80 plus length 2 and then
  // the distance, so the size is 20 + 6.
  EXPECT_EQ(c.stream, bytes({0x82, 0x03, 0x82, 0x03, 0x82, 0x03}));
  EXPECT_EQ(c.result.patchsize, 26);
  EXPECT_EQ(c.result.blocks, 3u);
}

TEST(Coder, Type2RunsStopAt0x3FFF) {
  // One byte more than a run can hold, of a value the old file lacks, so there is nothing to copy.
  // The header 0x7FFF is 0x4000 plus the length 0x3FFF, and the byte left over needs a run of its
  // own with header 0x01.
  const bytes stretch(0x4000, 0x5A);
  const coded c = run_mode(2, fox, stretch, false);
  ASSERT_EQ(c.stream.size(), 2u + 0x3FFF + 1 + 1);
  EXPECT_EQ(c.stream[0], 0x7F);
  EXPECT_EQ(c.stream[1], 0xFF);
  EXPECT_EQ(c.stream[2 + 0x3FFF], 0x01);
  EXPECT_EQ(c.result.blocks, 2u);
}

TEST(Coder, OtherRunsStopAt0xFFFFFF) {
  const bytes stretch(0x1000000, 0x5A);
  const coded c = run_mode(mode_quick, fox, stretch, false);
  ASSERT_EQ(c.stream.size(), 6u + 0xFFFFFF + 1 + 1);
  // The longest run has a six-byte header: three zero bytes, then the length in three bytes. The
  // one byte left over follows as a second run.
  EXPECT_EQ(bytes(c.stream.begin(), c.stream.begin() + 6), bytes({0, 0, 0, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(c.stream[6 + 0xFFFFFF], 0x01);
  EXPECT_EQ(c.result.blocks, 2u);
}

TEST(Coder, PercentagesOfALargeFileRiseOnceEach) {
  // Large enough that new_pos * 100 reaches 3,000,000,000, past the range of int32_t, and that the
  // literals need two runs, since one holds at most 16,777,215 bytes. The percentages must still
  // rise by one across the seam.
  const bytes big(30000000, 0x5A);
  const coded c = run_mode(mode_quick, fox, big, false);
  std::string expected;
  char line[16];
  for (int p = 0; p <= 100; ++p) {
    std::snprintf(line, sizeof line, "\r%3d%%", p);
    expected += line;
  }
  EXPECT_EQ(c.console, expected);
}

TEST(Coder, PositionsWithoutAFormEndTheRun) {
  // The faults lie in the distances, not in the positions: from a cursor of 0x8000, 0xBFFF leads
  // to 0x13FFF and -0x4001 to 0x3FFF, both inside the old file of 0x20000 bytes. In mode 3 the
  // first copy shows 0x7FFE stored as 0xBFFE, so 0x4000 is added; the distances at fault would
  // become 0xFFFF and -1. Quick mode stores 0x10 in one byte and refuses 0xFF and -1.
  struct {
    int32_t mode;
    int32_t first_position;  // of a first copy that moves the cursor
    bytes first_copy;
    int32_t distance;  // of the copy at fault
    const char* number;
  } cases[] = {
      {mode_quick, 0x10, {0x82, 0x10}, 0xFF, "2"},
      {mode_quick, 0x10, {0x82, 0x10}, -1, "2"},
      {3, 0x7FFE, {0x82, 0xFF, 0xBF, 0xFE}, 0xBFFF, "1"},
      {3, 0x7FFE, {0x82, 0xFF, 0xBF, 0xFE}, -0x4001, "1"},
  };
  const bytes old_file(0x20000, 0x33);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.distance);
    // The first copy, a literal run, then the copy at fault.
    const std::vector<scripted_copy> script = {{0, 2, k.first_position}, {5, 4, k.distance, true}};
    const coded c =
        run_coder(scripted_variant(k.mode, script), old_file, to_bytes("abcdefghij"), true);
    ASSERT_NE(c.result.position_error, nullptr);
    EXPECT_STREQ(c.result.position_error, k.number);
    EXPECT_EQ(c.result.blocks, 2u);  // the copy at fault is not counted
    char trace[128];
    // The trace line of the copy at fault is still printed. Its position counts from the end of
    // the first copy, because the literal run between them does not move the cursor.
    std::snprintf(trace, sizeof trace, "%8d match: %8d bytes from position %8d in old.bin\n", 5, 4,
                  k.first_position + 2 + k.distance);
    EXPECT_EQ(c.console, std::string("       0 match:        2 bytes from position ") +
                             (k.mode == 3 ? "   32766" : "      16") +
                             " in old.bin\n"
                             "       2 data:         3 bytes\n" +
                             trace);
    // The copy at fault leaves its header alone.
    bytes expected = k.first_copy;
    // The closing 0x84 is the length byte of the copy at fault, 0x80 plus 4; it is already out
    // when the distance is refused, and no distance follows it.
    const bytes rest = {0x03, 'c', 'd', 'e', 0x84};
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(c.stream, expected);
  }
}

// What ends the run for a pass cut short is printed on the program's thread.
TEST(Coder, APositionErrorEndsTheRunAsAnInternalError) {
  for (const char* number : {"1", "2"}) {
    // end_run_if_cut_short ends the process on an error, so it runs in a child whose exit code and
    // output can be checked.
    const process_result p = run_in_child([&] {
      coder_result r;
      r.position_error = number;
      end_run_if_cut_short(r);
    });
    EXPECT_EQ(p.exit_code, 15);
    EXPECT_EQ(p.out, std::string("\naborted - internal error #") + number + "\n");
  }
  // Without a position error the call returns and the child ends normally with 0.
  EXPECT_EQ(run_in_child([] { end_run_if_cut_short(coder_result{}); }).exit_code, 0);
}

TEST(Coder, AStopRequestEndsThePassBeforeTheNextCommand) {
  int asked = 0;
  coder_hooks hooks;
  hooks.context = &asked;
  // The third question is the first to get a yes. Each command here copies one byte and the coder
  // asks before each, so two are coded and the pass ends at new_pos 2.
  hooks.should_stop = [](void* context) { return ++*static_cast<int*>(context) > 2; };
  pass_input in;
  in.old_data = fox.data();
  in.old_size = int32_t(fox.size());
  const bytes data = to_bytes("abcdefgh");
  in.new_data = data.data();
  in.new_size = int32_t(data.size());
  coding_pass pass;
  coder_result result;
  code_stream(scripted_variant(3, {{-1, 1, 0}}), in, pass, result, nullptr, hooks);
  EXPECT_TRUE(result.stopped);
  EXPECT_EQ(result.blocks, 2u);
  EXPECT_EQ(pass.new_pos, 2);
}

}  // namespace

TEST(Coder, AnEntryThatWouldPassItsLimitStops) {
  // The whole entry of each coder, then the same with a limit of exactly
  // its size (it fits), one byte less (it stops, never counting past the
  // limit) and below the fixed 20 bytes (it stops before any command).
  bytes old_file, new_file;
  // The i / 13 term shifts the pattern, which would otherwise repeat every 256 bytes. The eight
  // changed bytes and the tail of 300 equal bytes then break up what can be copied from the old
  // file.
  for (int i = 0; i < 4000; ++i) old_file.push_back(uint8_t(i * 7 + i / 13));
  new_file = old_file;
  for (int i = 100; i < 4000; i += 500) new_file[size_t(i)] ^= 0x55;
  new_file.insert(new_file.end(), 300, 0x21);
  for (coding_mode mode : {mode_quick, mode_1, mode_2, mode_3, mode_4}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    const coded whole = run_mode(mode, old_file, new_file, false);
    ASSERT_FALSE(whole.result.too_large);
    const int32_t size = whole.result.patchsize;
    const coded fits = run_coder(variant_of(mode), old_file, new_file, false, 0, size);
    EXPECT_FALSE(fits.result.too_large);
    EXPECT_EQ(fits.result.patchsize, size);
    EXPECT_EQ(fits.stream, whole.stream);
    const coded over = run_coder(variant_of(mode), old_file, new_file, false, 0, size - 1);
    EXPECT_TRUE(over.result.too_large);
    EXPECT_LE(over.result.patchsize, size - 1);
    // An empty new file has no commands, so only the fixed 20 bytes can exceed the limit of 19.
    const coded at_once = run_coder(variant_of(mode), old_file, bytes{}, false, 0, 19);
    EXPECT_TRUE(at_once.result.too_large);
  }
}
