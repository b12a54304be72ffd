// The library's C API against the programs: mlx_make writes the bytes that
// morlaxen writes for the same files and keywords (a new patch file and an
// appended one, every mode, VARY, AUTO and AUTO DEEP), mlx_apply rebuilds
// what quorin rebuilds, and the checks, the failures and their codes, the
// progress callback, cancelling and refused allocations behave as the
// header says.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/morlaxen.h"
#include "base/seams.h"
#include "format/container_layout.h"
#include "support/files.h"
#include "support/generate.h"
#include "support/process.h"
#include "support/tree_pair.h"
#include "tree/compression.h"
#include "tree/manifest.h"

namespace {

// Lets a context free itself on each way out of a test, including the early return that a failed
// ASSERT makes.
struct context_deleter {
  void operator()(mlx_context* c) const { mlx_context_free(c); }
};
using context_ptr = std::unique_ptr<mlx_context, context_deleter>;
context_ptr new_context() { return context_ptr(mlx_context_new()); }

// Copies a buffer that the library handed out and frees the original with mlx_free. The pointer is
// dead afterwards, so a buffer may be taken once, and only after a call that returned MLX_OK.
bytes take(void* data, size_t size) {
  bytes b(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
  mlx_free(data);
  return b;
}

// One setting written twice: as command-line words for the program and as mode, vary and flags for
// the library. The two halves of a row must mean the same, or the byte comparison fails.
struct keywords_case {
  const char* name;
  std::vector<std::string> keywords;
  int mode;
  int vary;
  unsigned flags;
};

// Order matters: WritesTheProgramsBytesForFilesSortedAside picks rows 1 (Mode1) and 8 (Auto) by
// index, so add new rows at the end. The names become test names, which gtest limits to letters,
// digits and underscores, hence VaryMinus5 for -5.
const keywords_case keyword_cases[] = {
    {"Quick", {}, MLX_MODE_QUICK, 0, 0},
    {"Mode1", {"MODE", "1"}, MLX_MODE_1, 0, 0},
    {"Mode2", {"MODE", "2"}, MLX_MODE_2, 0, 0},
    {"Mode3", {"MODE", "3"}, MLX_MODE_3, 0, 0},
    {"Mode4", {"MODE", "4"}, MLX_MODE_4, 0, 0},
    {"Mode1Vary2", {"MODE", "1", "VARY", "2"}, MLX_MODE_1, 2, 0},
    {"Mode3VaryMinus5", {"MODE", "3", "VARY", "-5"}, MLX_MODE_3, -5, 0},
    {"QuickVary4", {"VARY", "4"}, MLX_MODE_QUICK, 4, 0},
    {"Auto", {"AUTO"}, MLX_MODE_AUTO, 0, 0},
    {"AutoVary", {"AUTO", "VARY", "3"}, MLX_MODE_AUTO, 3, 0},
    {"AutoDeep", {"AUTO", "DEEP"}, MLX_MODE_AUTO, 0, MLX_DEEP},
};

// Runs morlaxen with the keywords on old and new into patch (in `dir`).
void run_morlaxen(const temp_dir& dir, const keywords_case& c, const std::string& old_name,
                  const std::string& new_name) {
  // The output is named "patch" each time, so a second run in the same folder appends to the first
  // run's file.
  std::vector<std::string> args = {old_name, new_name, "patch"};
  args.insert(args.end(), c.keywords.begin(), c.keywords.end());
  const process_result r = run_program(morlaxen_path(), args, dir.path);
  // A fatal assertion returns from the function it stands in, so this helper has to return void.
  // The caller runs on after a failure here.
  ASSERT_EQ(r.exit_code, 0) << r.out;
}

class ApiMake : public testing::TestWithParam<keywords_case> {};

TEST_P(ApiMake, WritesTheProgramsBytesForANewAndAnAppendedPatchFile) {
  const keywords_case& c = GetParam();
  rng r(27);
  const bytes old1 = structured_bytes(r, 60000);
  const bytes new1 = edited_copy(r, old1, 20);
  const bytes old2 = structured_bytes(r, 30000);
  // Not const, because 8,000 bytes of new1 (1000 up to 9000) are added at its end. Content shared
  // with the first pair makes the appended entry depend on the patch file already there.
  bytes new2 = edited_copy(r, old2, 8);
  // The second new file also copies from the first entry's data.
  new2.insert(new2.end(), new1.begin() + 1000, new1.begin() + 9000);
  temp_dir dir;
  write_file(dir.file("old1"), old1);
  write_file(dir.file("new1"), new1);
  write_file(dir.file("old2"), old2);
  write_file(dir.file("new2"), new2);
  run_morlaxen(dir, c, "old1", "new1");
  // Has to be read between the two runs, since the second one changes this same file.
  const bytes program_first = read_file(dir.file("patch"));
  run_morlaxen(dir, c, "old2", "new2");
  const bytes program_second = read_file(dir.file("patch"));

  context_ptr ctx = new_context();
  void* out = nullptr;
  size_t size = 0;
  mlx_entry made;
  ASSERT_EQ(mlx_make(ctx.get(), c.mode, c.vary, c.flags, old1.data(), old1.size(), new1.data(),
                     new1.size(), nullptr, 0, &out, &size, &made),
            MLX_OK)
      << mlx_message(ctx.get());
  // Copied out at once: these bytes are the patch file handed to the next call, and that call
  // overwrites out and size.
  const bytes first = take(out, size);
  EXPECT_EQ(first, program_first);
  // The first entry follows the file header directly, so its offset equals the header's size.
  EXPECT_EQ(made.offset, header_size);
  EXPECT_EQ(made.new_size, int64_t(new1.size()));
  EXPECT_EQ(made.crc_new, mlx_crc(new1.data(), new1.size()));
  // A call that succeeds leaves an empty message, not a null pointer.
  EXPECT_STREQ(mlx_message(ctx.get()), "");

  // The library gets the first patch file as input and returns a whole new file, old entry
  // included, so the result compares directly with the program's file after two runs.
  ASSERT_EQ(mlx_make(ctx.get(), c.mode, c.vary, c.flags, old2.data(), old2.size(), new2.data(),
                     new2.size(), first.data(), first.size(), &out, &size, &made),
            MLX_OK)
      << mlx_message(ctx.get());
  const bytes second = take(out, size);
  EXPECT_EQ(second, program_second);
  // The new entry starts where the previous file ended.
  EXPECT_EQ(made.offset, int64_t(first.size()));

  // The same through a descriptor, appended in place.
  const int fd = open(dir.file("lib_patch").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // The file is empty here, so this call has to produce a complete patch file, and the next call
  // has to read it back and add to it. That is why the descriptor is open for reading and writing.
  // The test does not seek between the calls, so the second must cope with whatever offset the
  // first leaves.
  ASSERT_EQ(mlx_make_fd(ctx.get(), c.mode, c.vary, c.flags, old1.data(), old1.size(), new1.data(),
                        new1.size(), fd, nullptr),
            MLX_OK)
      << mlx_message(ctx.get());
  ASSERT_EQ(mlx_make_fd(ctx.get(), c.mode, c.vary, c.flags, old2.data(), old2.size(), new2.data(),
                        new2.size(), fd, nullptr),
            MLX_OK)
      << mlx_message(ctx.get());
  close(fd);
  // One comparison covers both descriptor calls, because a wrong first entry would also show in
  // the final file.
  EXPECT_EQ(read_file(dir.file("lib_patch")), program_second);
}

TEST_P(ApiMake, CodesIdenticalAndEmptyFilesAsTheProgram) {
  const keywords_case& c = GetParam();
  rng r(5);
  const bytes data = structured_bytes(r, 5000);
  struct pair {
    bytes old_data, new_data;
  };
  // In order: identical files, a file that becomes empty, a file that starts from nothing, and two
  // empty files.
  const pair pairs[] = {{data, data}, {data, {}}, {{}, data}, {{}, {}}};
  for (const pair& p : pairs) {
    // A fresh folder for each pair; in a shared one the program would append to the patch of the
    // pair before.
    temp_dir dir;
    write_file(dir.file("old"), p.old_data);
    write_file(dir.file("new"), p.new_data);
    run_morlaxen(dir, c, "old", "new");
    context_ptr ctx = new_context();
    void* out = nullptr;
    size_t size = 0;
    // data() of an empty vector may be null, so this also requires the library to take a null
    // pointer with size 0 as an empty file.
    ASSERT_EQ(mlx_make(ctx.get(), c.mode, c.vary, c.flags, p.old_data.data(), p.old_data.size(),
                       p.new_data.data(), p.new_data.size(), nullptr, 0, &out, &size, nullptr),
              MLX_OK)
        << mlx_message(ctx.get());
    // The two sizes tell which pair failed, for example "5000 0" for the file that becomes empty.
    EXPECT_EQ(take(out, size), read_file(dir.file("patch")))
        << p.old_data.size() << " " << p.new_data.size();
  }
}

INSTANTIATE_TEST_SUITE_P(Keywords, ApiMake, testing::ValuesIn(keyword_cases),
                         [](const testing::TestParamInfo<keywords_case>& i) {
                           return std::string(i.param.name);
                         });

// Files of 1 MiB and more have their suffixes sorted on threads of their own
// while the passes run, with the search aids; the bytes stay the program's.
TEST(ApiMakeLarge, WritesTheProgramsBytesForFilesSortedAside) {
  rng r(1027);
  // 1,500,000 bytes is above the limit of 1 MiB, which is 1,048,576 bytes.
  const bytes old_data = structured_bytes(r, 1500000);
  const bytes new_data = edited_copy(r, old_data, 60);
  temp_dir dir;
  write_file(dir.file("old"), old_data);
  write_file(dir.file("new"), new_data);
  // Mode1 and Auto from the table. The braces copy the rows, and the copies live until the loop
  // ends, so the reference stays valid.
  for (const keywords_case& c : {keyword_cases[1], keyword_cases[8]}) {
    // Without this the second round would find a patch file that already holds an entry for the
    // same old file, and the library call, which starts from no patch file, would have nothing
    // equal to compare with.
    std::filesystem::remove(dir.file("patch"));
    run_morlaxen(dir, c, "old", "new");
    context_ptr ctx = new_context();
    void* out = nullptr;
    size_t size = 0;
    ASSERT_EQ(mlx_make(ctx.get(), c.mode, c.vary, c.flags, old_data.data(), old_data.size(),
                       new_data.data(), new_data.size(), nullptr, 0, &out, &size, nullptr),
              MLX_OK)
        << mlx_message(ctx.get());
    EXPECT_EQ(take(out, size), read_file(dir.file("patch"))) << c.name;
  }
}

// A patch file of two entries made by the program, its files, and quorin's
// rebuilds of both.
struct two_entries {
  temp_dir dir;
  bytes old1, new1, old2, new2, patch;
  two_entries() {
    rng r(99);
    old1 = structured_bytes(r, 50000);
    new1 = edited_copy(r, old1, 15);
    old2 = structured_bytes(r, 20000);
    new2 = edited_copy(r, old2, 5);
    write_file(dir.file("old1"), old1);
    write_file(dir.file("new1"), new1);
    write_file(dir.file("old2"), old2);
    write_file(dir.file("new2"), new2);
    // The order of the runs fixes the order of the entries, and the tests rely on the modes: the
    // old1 entry is expected to have type 2, the old2 entry type 4. Changing either breaks the
    // list, check and damage tests.
    run_program(morlaxen_path(), {"old1", "new1", "patch", "MODE", "2"}, dir.path);
    run_program(morlaxen_path(), {"old2", "new2", "patch", "MODE", "4"}, dir.path);
    patch = read_file(dir.file("patch"));
  }
};

TEST(ApiApply, RebuildsWhatQuorinRebuilds) {
  two_entries t;
  // Neither call is told which entry to use; it is found from the old file's content. Starting
  // with old2 means that the search has to get past the first entry.
  const process_result q = run_program(quorin_path(), {"old2", "rebuilt2", "patch"}, t.dir.path);
  ASSERT_EQ(q.exit_code, 0) << q.out;
  context_ptr ctx = new_context();
  void* out = nullptr;
  size_t size = 0;
  ASSERT_EQ(mlx_apply(ctx.get(), t.patch.data(), t.patch.size(), t.old2.data(), t.old2.size(), &out,
                      &size),
            MLX_OK)
      << mlx_message(ctx.get());
  EXPECT_EQ(take(out, size), read_file(t.dir.file("rebuilt2")));
  ASSERT_EQ(mlx_apply(ctx.get(), t.patch.data(), t.patch.size(), t.old1.data(), t.old1.size(), &out,
                      &size),
            MLX_OK);
  // The first entry is compared with the original new file itself, so the test does not rest on
  // quorin's output alone.
  EXPECT_EQ(take(out, size), t.new1);
}

TEST(ApiApply, RebuildsFromDescriptorToDescriptor) {
  two_entries t;
  context_ptr ctx = new_context();
  const int patch_fd = open(t.dir.file("patch").c_str(), O_RDONLY);
  const int old_fd = open(t.dir.file("old1").c_str(), O_RDONLY);
  const int new_fd = open(t.dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_EQ(mlx_apply_fd(ctx.get(), patch_fd, old_fd, new_fd), MLX_OK) << mlx_message(ctx.get());
  // Closed before the file is read back by name; the other two descriptors stay open for the check
  // below.
  close(new_fd);
  EXPECT_EQ(read_file(t.dir.file("out")), t.new1);
  mlx_entry found;
  // Uses the descriptors that mlx_apply_fd has just read, with no seek in between, so the result
  // must not depend on their current offsets.
  EXPECT_EQ(mlx_check_fd(ctx.get(), patch_fd, old_fd, &found), MLX_OK);
  EXPECT_EQ(found.crc_new, mlx_crc(t.new1.data(), t.new1.size()));
  // The entry for old1 was made with MODE 2.
  EXPECT_EQ(found.type, 2);
  close(patch_fd);
  close(old_fd);
}

TEST(ApiApply, TakesAZstdCompressedPatchFileAsQuorinDoes) {
  two_entries t;
  bytes packed;
  ASSERT_TRUE(zstd_compress(t.patch.data(), t.patch.size(), packed));
  context_ptr ctx = new_context();
  void* out = nullptr;
  size_t size = 0;
  // The compressed bytes go in as they are; the library has to recognise and unpack them itself,
  // here and in mlx_list below.
  ASSERT_EQ(
      mlx_apply(ctx.get(), packed.data(), packed.size(), t.old2.data(), t.old2.size(), &out, &size),
      MLX_OK)
      << mlx_message(ctx.get());
  EXPECT_EQ(take(out, size), t.new2);
  mlx_entry* entries = nullptr;
  size_t count = 0;
  ASSERT_EQ(mlx_list(ctx.get(), packed.data(), packed.size(), &entries, &count), MLX_OK);
  EXPECT_EQ(count, 2u);
  mlx_free(entries);
  // Cutting the last three bytes leaves the zstd data incomplete. This is reported as not being a
  // patch file, and the message gives the closer reason.
  packed.resize(packed.size() - 3);
  EXPECT_EQ(
      mlx_check(ctx.get(), packed.data(), packed.size(), t.old2.data(), t.old2.size(), nullptr),
      MLX_E_NOT_PATCHFILE);
  EXPECT_STREQ(mlx_message(ctx.get()), "Bad patchfile (damaged zstd data).");
}

TEST(ApiList, ListsTheEntriesAsQuorinDoes) {
  two_entries t;
  context_ptr ctx = new_context();
  mlx_entry* entries = nullptr;
  size_t count = 0;
  ASSERT_EQ(mlx_list(ctx.get(), t.patch.data(), t.patch.size(), &entries, &count), MLX_OK);
  // Fatal, because entries[1] is read below.
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(entries[0].offset, header_size);
  EXPECT_EQ(entries[0].old_size, int32_t(t.old1.size()));
  EXPECT_EQ(entries[0].crc_old, mlx_crc(t.old1.data(), t.old1.size()));
  EXPECT_EQ(entries[0].new_size, int64_t(t.new1.size()));
  EXPECT_EQ(entries[0].type, 2);
  // patchsize does not count its own four bytes, so the next entry starts at offset + 4 +
  // patchsize. An entry at 12 with a patchsize of 100 is followed by one at 116.
  EXPECT_EQ(entries[1].offset, entries[0].offset + 4 + entries[0].patchsize);
  EXPECT_EQ(entries[1].type, 4);
  EXPECT_EQ(entries[1].new_size, int64_t(t.new2.size()));
  // Must be freed before the next call puts a new list into the same pointer.
  mlx_free(entries);

  const int fd = open(t.dir.file("patch").c_str(), O_RDONLY);
  ASSERT_EQ(mlx_list_fd(ctx.get(), fd, &entries, &count), MLX_OK);
  // The list is read after the descriptor is closed, so it has to be a copy of its own.
  close(fd);
  EXPECT_EQ(count, 2u);
  mlx_free(entries);
}

TEST(ApiCheck, TellsWhetherThePatchApplies) {
  two_entries t;
  context_ptr ctx = new_context();
  mlx_entry found;
  EXPECT_EQ(
      mlx_check(ctx.get(), t.patch.data(), t.patch.size(), t.old2.data(), t.old2.size(), &found),
      MLX_OK);
  // Recomputes the second entry's offset from the raw bytes: byte 12 is where the first entry
  // begins, with its patchsize as a big-endian number.
  EXPECT_EQ(found.offset, header_size + 4 + int64_t(get_be32(&t.patch[12])));
  // The new file of an entry is already new.
  EXPECT_EQ(
      mlx_check(ctx.get(), t.patch.data(), t.patch.size(), t.new1.data(), t.new1.size(), &found),
      MLX_ALREADY_NEW);
  EXPECT_EQ(found.offset, header_size);
  // Both outputs start with values that are neither null nor zero, so the checks below prove that
  // the call cleared them and did not just leave them alone.
  void* out = reinterpret_cast<void*>(1);
  size_t size = 1;
  EXPECT_EQ(mlx_apply(ctx.get(), t.patch.data(), t.patch.size(), t.new1.data(), t.new1.size(), &out,
                      &size),
            MLX_ALREADY_NEW);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(size, 0u);
  // A file of no entry.
  const bytes other(1000, 7);
  // Passing null for the entry is allowed when the caller wants the status alone.
  EXPECT_EQ(
      mlx_check(ctx.get(), t.patch.data(), t.patch.size(), other.data(), other.size(), nullptr),
      MLX_E_NO_ENTRY);
  EXPECT_STREQ(mlx_message(ctx.get()), "No patches for the old file.");
}

// Patch files that the checks refuse, each with its status.
struct damage_case {
  const char* name;
  void (*damage)(bytes& patch);
  mlx_status status;
};

// Recomputes the checksum in bytes 4 to 7 over all bytes from 8 on, so that damage gets past the
// checksum test and reaches the later ones. The file must have at least 8 bytes, or the
// subtraction wraps around.
void fix_crc(bytes& p) { put_be32(p.data() + 4, mlx_crc(p.data() + 8, p.size() - 8)); }

// Bytes 0 and 3 lie outside the checksummed range, so Magic and Version need no fix_crc. Crc
// changes byte 40 and leaves the stored sum stale, which is the case itself. The later cases that
// call fix_crc need a correct sum to reach the check they are about.
const damage_case damage_cases[] = {
    {"Magic", [](bytes& p) { p[0] = 'X'; }, MLX_E_NOT_PATCHFILE},
    {"Version", [](bytes& p) { p[3] = '3'; }, MLX_E_BAD_VERSION},
    {"Crc", [](bytes& p) { p[40] ^= 1; }, MLX_E_CRC},
    {"Tail",
     [](bytes& p) {
       // One byte after the last entry is too little for another entry, and with the sum corrected
       // only the walk over the entries can notice it.
       p.push_back(0);
       fix_crc(p);
     },
     MLX_E_TRUNCATED},
    {"Short", [](bytes& p) { p.resize(6); }, MLX_E_TRUNCATED},
    {"Empty", [](bytes& p) { p.clear(); }, MLX_E_TRUNCATED},
    {"StreamCrc",
     [](bytes& p) {
       // The file's last byte belongs to the second entry, the one that the test applies. The sum
       // over the patch file is right again, so the fault has to be found in the entry's own
       // result.
       p.back() ^= 0x55;
       fix_crc(p);
     },
     MLX_E_MISMATCH},
    {"StreamCut",
     [](bytes& p) {
       // The second entry's stream: a copy command byte pointing far outside.
       const int32_t first = int32_t(get_be32(p.data() + 12));
       // Skips the 12-byte file header, the 4-byte size and the first entry's body. The stream
       // then begins 24 bytes into the second entry: with a first patchsize of 100, the entry is
       // at 116 and its stream at 140.
       const size_t second = size_t(12 + 4 + first);
       const size_t stream = second + 24;
       p[stream] = 0x81;
       p[stream + 1] = 0xFF;
       for (int i = 0; i < 4; ++i) p[stream + 2 + i] = 0x7F;
       fix_crc(p);
     },
     MLX_E_BAD_STREAM},
};

class ApiDamage : public testing::TestWithParam<damage_case> {};

TEST_P(ApiDamage, IsRefusedWithItsStatus) {
  two_entries t;
  bytes patch = t.patch;
  GetParam().damage(patch);
  context_ptr ctx = new_context();
  void* out = reinterpret_cast<void*>(1);
  size_t size = 1;
  // Applied to old2 because the two stream cases damage the second entry; with old1 that damage
  // would not be in the entry used.
  EXPECT_EQ(
      mlx_apply(ctx.get(), patch.data(), patch.size(), t.old2.data(), t.old2.size(), &out, &size),
      GetParam().status)
      << mlx_message(ctx.get());
  EXPECT_EQ(out, nullptr);
  EXPECT_NE(std::string(mlx_message(ctx.get())), "");
  // The check must give the same status as the apply. For the stream cases the headers and the
  // file's sum are in order, so reading those alone would not be enough.
  EXPECT_EQ(mlx_check(ctx.get(), patch.data(), patch.size(), t.old2.data(), t.old2.size(), nullptr),
            GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(Patches, ApiDamage, testing::ValuesIn(damage_cases),
                         [](const testing::TestParamInfo<damage_case>& i) {
                           return std::string(i.param.name);
                         });

TEST(ApiMakeRefusal, RefusesASecondEntryForTheSameOldFileAsTheProgram) {
  two_entries t;
  context_ptr ctx = new_context();
  void* out = nullptr;
  size_t size = 0;
  // old1 already has an entry. The new file is a different one, which shows that the old file
  // alone decides what counts as a duplicate.
  EXPECT_EQ(mlx_make(ctx.get(), MLX_MODE_1, 0, 0, t.old1.data(), t.old1.size(), t.new2.data(),
                     t.new2.size(), t.patch.data(), t.patch.size(), &out, &size, nullptr),
            MLX_E_DUPLICATE);
  EXPECT_EQ(out, nullptr);
  bytes damaged = t.patch;
  // The sum is not corrected, and old1 is still passed, so the expected status shows that the
  // checksum is tested before the search for duplicates.
  damaged[20] ^= 1;
  EXPECT_EQ(mlx_make(ctx.get(), MLX_MODE_1, 0, 0, t.old1.data(), t.old1.size(), t.new2.data(),
                     t.new2.size(), damaged.data(), damaged.size(), &out, &size, nullptr),
            MLX_E_CRC);
  // An unknown mode, and below it an unknown flag bit, is an error and is not silently ignored.
  EXPECT_EQ(mlx_make(ctx.get(), 6, 0, 0, t.old1.data(), t.old1.size(), t.new2.data(), t.new2.size(),
                     nullptr, 0, &out, &size, nullptr),
            MLX_E_ARGUMENT);
  EXPECT_EQ(mlx_make(ctx.get(), MLX_MODE_1, 0, 8, t.old1.data(), t.old1.size(), t.new2.data(),
                     t.new2.size(), nullptr, 0, &out, &size, nullptr),
            MLX_E_ARGUMENT);
  // A descriptor's patch file that is refused stays as it was.
  const int fd = open(t.dir.file("patch").c_str(), O_RDWR);
  EXPECT_EQ(mlx_make_fd(ctx.get(), MLX_MODE_1, 0, 0, t.old1.data(), t.old1.size(), t.new2.data(),
                        t.new2.size(), fd, nullptr),
            MLX_E_DUPLICATE);
  close(fd);
  EXPECT_EQ(read_file(t.dir.file("patch")), t.patch);
}

TEST(ApiArguments, NullPointersAreRefused) {
  // With no context there is nowhere to keep a message; the status is all the caller gets.
  EXPECT_EQ(mlx_list(nullptr, nullptr, 0, nullptr, nullptr), MLX_E_ARGUMENT);
  context_ptr ctx = new_context();
  size_t count = 0;
  EXPECT_EQ(mlx_list(ctx.get(), nullptr, 0, nullptr, &count), MLX_E_ARGUMENT);
  mlx_entry* entries = nullptr;
  // Null data is refused here because the size is not zero.
  EXPECT_EQ(mlx_list(ctx.get(), nullptr, 5, &entries, &count), MLX_E_ARGUMENT);
  EXPECT_EQ(mlx_list_fd(ctx.get(), -1, &entries, &count), MLX_E_ARGUMENT);
  // Descriptor 0 is a possible one, so the refusal has to come from the bad output descriptor
  // alone.
  EXPECT_EQ(mlx_apply_fd(ctx.get(), 0, 0, -1), MLX_E_ARGUMENT);
  // Pins the exact checksum with a fixed input. The other tests compare mlx_crc with values that
  // the library or its programs produced, so they could miss a change made on both sides.
  EXPECT_EQ(mlx_crc("123456789", 9), 0x17820F49u);
  EXPECT_STREQ(mlx_version(), "1.0");
}

struct progress_log {
  std::vector<int> seen;
  // Above any percentage, so by default the callback lets a call run to its end.
  int stop_at = 1000;
};

// user is the pointer given to mlx_set_progress, so the log must outlive the calls made with that
// context. A return value other than zero asks the call to stop: with stop_at at 30, a report of
// 29 returns 0 and one of 30 or 35 returns 1.
int log_progress(void* user, int percent) {
  progress_log& log = *static_cast<progress_log*>(user);
  log.seen.push_back(percent);
  return percent >= log.stop_at;
}

TEST(ApiProgress, RisesToAHundredAndCanStopACall) {
  two_entries t;
  context_ptr ctx = new_context();
  progress_log log;
  mlx_set_progress(ctx.get(), log_progress, &log);
  void* out = nullptr;
  size_t size = 0;
  ASSERT_EQ(mlx_apply(ctx.get(), t.patch.data(), t.patch.size(), t.old1.data(), t.old1.size(), &out,
                      &size),
            MLX_OK);
  mlx_free(out);
  ASSERT_FALSE(log.seen.empty());
  EXPECT_EQ(log.seen.front(), 0);
  EXPECT_EQ(log.seen.back(), 100);
  // Strictly rising, so a repeated percentage is a failure too. The log is known not to be empty
  // here, and a single report passes.
  for (size_t i = 1; i < log.seen.size(); ++i) EXPECT_LT(log.seen[i - 1], log.seen[i]);

  for (int mode : {MLX_MODE_QUICK, MLX_MODE_1, MLX_MODE_AUTO}) {
    // Without clearing, the 100 from the call before would come ahead of this call's first report
    // and break the rising order.
    log.seen.clear();
    ASSERT_EQ(mlx_make(ctx.get(), mode, 0, 0, t.old1.data(), t.old1.size(), t.new1.data(),
                       t.new1.size(), nullptr, 0, &out, &size, nullptr),
              MLX_OK);
    mlx_free(out);
    ASSERT_FALSE(log.seen.empty()) << mode;
    EXPECT_EQ(log.seen.back(), 100) << mode;
    for (size_t i = 1; i < log.seen.size(); ++i) EXPECT_LT(log.seen[i - 1], log.seen[i]) << mode;
  }

  // From here on the callback stops each call at its first report of 30 or more.
  log.stop_at = 30;
  log.seen.clear();
  EXPECT_EQ(mlx_apply(ctx.get(), t.patch.data(), t.patch.size(), t.old1.data(), t.old1.size(), &out,
                      &size),
            MLX_E_CANCELLED);
  // out still held the address freed in the loop above, so null here means that the cancelled call
  // reset it.
  EXPECT_EQ(out, nullptr);
  EXPECT_LT(log.seen.back(), 100);
  for (int mode : {MLX_MODE_QUICK, MLX_MODE_2, MLX_MODE_AUTO}) {
    log.seen.clear();
    // MLX_DEEP goes along with the quick mode and mode 2 as well; the expected status shows that
    // the flag is accepted there and is not an argument error.
    EXPECT_EQ(mlx_make(ctx.get(), mode, 0, MLX_DEEP, t.old1.data(), t.old1.size(), t.new1.data(),
                       t.new1.size(), nullptr, 0, &out, &size, nullptr),
              MLX_E_CANCELLED)
        << mode;
    EXPECT_EQ(out, nullptr);
  }
}

TEST(ApiCancel, ARequestStopsTheNextCallOnceAndIsUsedUp) {
  two_entries t;
  context_ptr ctx = new_context();
  // No call is running yet, so the request has to be kept in the context until the next one
  // starts.
  mlx_cancel(ctx.get());
  void* out = nullptr;
  size_t size = 0;
  EXPECT_EQ(mlx_apply(ctx.get(), t.patch.data(), t.patch.size(), t.old1.data(), t.old1.size(), &out,
                      &size),
            MLX_E_CANCELLED);
  // The same call again succeeds, which shows that the cancelled one consumed the request.
  EXPECT_EQ(mlx_apply(ctx.get(), t.patch.data(), t.patch.size(), t.old1.data(), t.old1.size(), &out,
                      &size),
            MLX_OK);
  mlx_free(out);
  mlx_cancel(ctx.get());
  EXPECT_EQ(mlx_make(ctx.get(), MLX_MODE_3, 0, 0, t.old1.data(), t.old1.size(), t.new1.data(),
                     t.new1.size(), nullptr, 0, &out, &size, nullptr),
            MLX_E_CANCELLED);
}

// Every allocation of a call refused in turn: each ends in MLX_E_NO_MEMORY
// or, where the index falls back as the program's does, in the same success;
// none crashes or leaks (the sanitizer builds see leaks).
TEST(ApiMemory, EveryRefusedAllocationIsAnErrorCode) {
  rng r(3);
  const bytes old_data = structured_bytes(r, 3000);
  const bytes new_data = edited_copy(r, old_data, 4);
  const bytes other_old = structured_bytes(r, 2000);
  const bytes other_new = edited_copy(r, other_old, 3);
  context_ptr ctx = new_context();
  void* first = nullptr;
  size_t first_size = 0;
  // Made before any refusal is planned. It gives the loop a patch file to append to, and an entry
  // for other_old that mlx_apply can use.
  ASSERT_EQ(mlx_make(ctx.get(), MLX_MODE_1, 0, 0, other_old.data(), other_old.size(),
                     other_new.data(), other_new.size(), nullptr, 0, &first, &first_size, nullptr),
            MLX_OK);
  const bytes patch = take(first, first_size);
  int refused = 0;
  // n is the number of the allocation to refuse, counted from 1. The upper bound just keeps the
  // loop finite; normally the break below ends it.
  for (long n = 1; n < 200; ++n) {
    // The fresh plan comes first because it sets the allocation count back and would also wipe
    // fail_alloc_at.
    seam_control() = seam_plan{};
    seam_control().fail_alloc_at = n;
    void* out = nullptr;
    size_t size = 0;
    const mlx_status made =
        mlx_make(ctx.get(), MLX_MODE_AUTO, 0, 0, old_data.data(), old_data.size(), new_data.data(),
                 new_data.size(), patch.data(), patch.size(), &out, &size, nullptr);
    // Must be read before the plan is replaced, which clears the count.
    const long allocations = seam_control().allocs;
    // Ends the refusals before the checks and mlx_free run.
    seam_control() = seam_plan{};
    if (made == MLX_E_NO_MEMORY) {
      ++refused;
      EXPECT_EQ(out, nullptr);
    } else {
      EXPECT_EQ(made, MLX_OK) << n << ": " << mlx_message(ctx.get());
      mlx_free(out);
    }
    // The same n for mlx_apply, on the plan that was reset above, so the count starts again.
    seam_control().fail_alloc_at = n;
    const mlx_status applied = mlx_apply(ctx.get(), patch.data(), patch.size(), other_old.data(),
                                         other_old.size(), &out, &size);
    seam_control() = seam_plan{};
    if (applied == MLX_OK)
      mlx_free(out);
    else
      EXPECT_EQ(applied, MLX_E_NO_MEMORY) << n;
    // n beyond the number of allocations means that mlx_make ran with none refused, and larger
    // values would repeat that round. If it makes 40 allocations, n = 41 is the last round.
    if (n > allocations) break;
  }
  // Guards the test itself: if the planned refusals had no effect, each round would succeed and
  // prove nothing.
  EXPECT_GT(refused, 0);
}

// What the system refuses, to the library's own allocations and to
// operator new (std::bad_alloc inside the library), is an error code too: a
// child whose address space has only 50 MiB left lists a patch file of
// 1.5 million entries and makes an entry for files of 40 MiB. The
// sanitizers need their address space, so the test is left to the plain
// builds.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST(ApiMemory, AnAddressSpaceLimitIsAnErrorCode) {
  // Runs in a child so that the limit does not touch the other tests. Its exit code tells the
  // step: 2 for a failed setup, 3 for the list, 4 for making the entry, 0 for success.
  const process_result child = run_in_child([] {
    constexpr uint32_t entries = 1500000;
    bytes patch(size_t(header_size) + size_t(entries) * entry_header_size, 0);
    put_be32(patch.data(), patch_magic);
    put_be32(patch.data() + 8, entries);
    for (uint32_t i = 0; i < entries; ++i) {
      uint8_t* e = patch.data() + header_size + size_t(i) * entry_header_size;
      // The smallest size an entry can state, meaning no stream, so the next header follows
      // directly and the file is an array of headers.
      put_be32(e, entry_fixed_patchsize);
      // A different value in each entry, so that no two are alike.
      put_be32(e + 4, i);
      put_be32(e + 16, 1);
    }
    // Written last, since the sum covers the entry count and all the entries.
    put_be32(patch.data() + 4, mlx_crc(patch.data() + 8, patch.size() - 8));
    rng r(8);
    // 40 MiB is 41,943,040 bytes. Both files are allocated before the limit is set, so the
    // remaining 50 MiB are for the library's own work.
    const bytes old_data = structured_bytes(r, 40 << 20);
    bytes new_data = old_data;
    new_data[1000] ^= 1;
    // A plain pointer is enough, because std::exit does not run the destructors of local objects.
    mlx_context* ctx = mlx_context_new();
    // What the process maps now, in pages, and 50 MiB more.
    FILE* statm = std::fopen("/proc/self/statm", "r");
    long pages = 0;
    // The first number in statm is the total size of the mapped address space in pages.
    if (!statm || std::fscanf(statm, "%ld", &pages) != 1) std::exit(2);
    std::fclose(statm);
    rlimit limit{};
    // Read first so that the hard limit keeps its value; lowering the soft limit alone needs no
    // privileges.
    getrlimit(RLIMIT_AS, &limit);
    // For example, 100,000 pages of 4096 bytes are 409,600,000 bytes, and with 52,428,800 more the
    // limit becomes 462,028,800.
    limit.rlim_cur = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(50) << 20);
    if (setrlimit(RLIMIT_AS, &limit) != 0) std::exit(2);
    mlx_entry* list = nullptr;
    size_t count = 0;
    // A list pointer that is not null fails as well, even with the right status, because a failed
    // call must hand out nothing.
    if (mlx_list(ctx, patch.data(), patch.size(), &list, &count) != MLX_E_NO_MEMORY || list)
      std::exit(3);
    void* out = nullptr;
    size_t size = 0;
    const mlx_status s =
        mlx_make(ctx, MLX_MODE_AUTO, 0, 0, old_data.data(), old_data.size(), new_data.data(),
                 new_data.size(), nullptr, 0, &out, &size, nullptr);
    std::exit(s == MLX_E_NO_MEMORY && !out ? 0 : 4);
  });
  EXPECT_EQ(child.exit_code, 0) << child.out;
}
#endif

// Two threads, each with its own context, make and apply at once; each
// gets the bytes that one call alone gets. Run under ThreadSanitizer by the
// tsan preset. A pair of 1 MiB or more has its suffixes sorted on threads of
// their own as well.
TEST(ApiThreads, TwoThreadsMakeAndApplyAtOnce) {
  struct job {
    bytes old_data, new_data, alone, together, rebuilt;
    int mode;
    // Both start as errors, so a step that did not run cannot pass for a success.
    mlx_status made = MLX_E_INTERNAL, applied = MLX_E_INTERNAL;
  };
  rng r(41);
  job jobs[2];
  // 1,200,000 bytes is above 1 MiB and 300,000 is below it, so one job starts sorting threads
  // inside the library while the other does not.
  jobs[0].old_data = structured_bytes(r, 1200000);
  jobs[0].new_data = edited_copy(r, jobs[0].old_data, 30);
  jobs[0].mode = MLX_MODE_AUTO;
  jobs[1].old_data = structured_bytes(r, 300000);
  jobs[1].new_data = edited_copy(r, jobs[1].old_data, 30);
  jobs[1].mode = MLX_MODE_1;
  auto make = [](job& j, bytes& into) {
    context_ptr ctx = new_context();
    void* out = nullptr;
    size_t size = 0;
    j.made = mlx_make(ctx.get(), j.mode, 0, 0, j.old_data.data(), j.old_data.size(),
                      j.new_data.data(), j.new_data.size(), nullptr, 0, &out, &size, nullptr);
    // On failure the target stays empty, and the comparison at the end of the test reports it.
    if (j.made == MLX_OK) into = take(out, size);
  };
  // Applies the patch made before the threads started, so the rebuilt file tests mlx_apply without
  // depending on the concurrent mlx_make.
  auto apply = [](job& j) {
    context_ptr ctx = new_context();
    void* out = nullptr;
    size_t size = 0;
    j.applied = mlx_apply(ctx.get(), j.alone.data(), j.alone.size(), j.old_data.data(),
                          j.old_data.size(), &out, &size);
    if (j.applied == MLX_OK) j.rebuilt = take(out, size);
  };
  // The reference results are finished before either thread starts. The threaded run later
  // overwrites j.made, so the status checked at the end is that of the second call.
  for (job& j : jobs) make(j, j.alone);
  {
    // Each thread touches one element of jobs and nothing else of the test's data, so no lock is
    // needed, and the main thread reads the results after both joins.
    std::thread first([&] {
      make(jobs[0], jobs[0].together);
      apply(jobs[0]);
    });
    std::thread second([&] {
      make(jobs[1], jobs[1].together);
      apply(jobs[1]);
    });
    first.join();
    second.join();
  }
  for (job& j : jobs) {
    EXPECT_EQ(j.made, MLX_OK);
    EXPECT_EQ(j.applied, MLX_OK);
    EXPECT_EQ(j.together, j.alone);
    EXPECT_EQ(j.rebuilt, j.new_data);
  }
}

// mlx_cancel from another thread while a call runs.
TEST(ApiThreads, ACancelFromAnotherThreadStopsTheCall) {
  rng r(43);
  const bytes old_data = structured_bytes(r, 400000);
  const bytes new_data = edited_copy(r, old_data, 50);
  context_ptr ctx = new_context();
  std::atomic<bool> started{false};
  mlx_set_progress(
      ctx.get(),
      [](void* user, int) {
        // Reports that the call is under way and returns 0, so the callback itself does not stop
        // it and a cancelled status can come only from mlx_cancel.
        static_cast<std::atomic<bool>*>(user)->store(true);
        return 0;
      },
      &started);
  // Waits for the first progress report, so the request arrives during the call and not before it,
  // which is a case of its own in ApiCancel. If no report came, this loop would not end.
  std::thread canceller([&] {
    while (!started.load()) std::this_thread::yield();
    mlx_cancel(ctx.get());
  });
  void* out = nullptr;
  size_t size = 0;
  // The call must still be running when the request arrives, or it would end in MLX_OK; a large
  // input with AUTO and DEEP gives it enough work.
  const mlx_status s =
      mlx_make(ctx.get(), MLX_MODE_AUTO, 0, MLX_DEEP, old_data.data(), old_data.size(),
               new_data.data(), new_data.size(), nullptr, 0, &out, &size, nullptr);
  // Joined before the checks: the thread uses ctx, and destroying a std::thread that is still
  // joinable ends the program.
  canceller.join();
  EXPECT_EQ(s, MLX_E_CANCELLED);
  EXPECT_EQ(out, nullptr);
}

// A tree patch made by morlaxen-tree, applied by the library as quorin
// UPDATE applies it: the folder becomes the new tree, a second run finds it
// new, a check writes nothing, and a folder that is neither old nor new is
// refused untouched.
TEST(ApiTree, AppliesATreePatchAsQuorinDoes) {
  temp_dir tmp;
  const std::string old_root = tmp.file("old"), new_root = tmp.file("new"), app = tmp.file("app");
  std::filesystem::create_directories(old_root);
  std::filesystem::create_directories(new_root);
  make_tree_pair(old_root, new_root);
  // The update runs on a copy, so old_root stays unchanged for building the third tree below.
  copy_tree(old_root, app);
  const process_result made =
      run_program(morlaxen_tree_path(), {old_root, new_root, "update.mlt"}, tmp.path);
  ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
  const bytes patch = read_file(tmp.file("update.mlt"));
  context_ptr ctx = new_context();
  progress_log log;
  mlx_set_progress(ctx.get(), log_progress, &log);

  const tree_listing before = walk_tree(app);
  EXPECT_EQ(mlx_apply_tree(ctx.get(), patch.data(), patch.size(), app.c_str(), MLX_CHECK_ONLY),
            MLX_OK)
      << mlx_message(ctx.get());
  // An empty string means that the two listings are equal.
  EXPECT_EQ(tree_difference(before, walk_tree(app)), "");
  ASSERT_EQ(mlx_apply_tree(ctx.get(), patch.data(), patch.size(), app.c_str(), 0), MLX_OK)
      << mlx_message(ctx.get());
  EXPECT_EQ(tree_difference(walk_tree(new_root), walk_tree(app)), "");
  // The journal and the stage folder belong to an update in progress, so neither may remain after
  // a complete one.
  EXPECT_FALSE(file_exists(app + "/" + journal_name));
  EXPECT_FALSE(file_exists(app + "/" + stage_folder_name));
  ASSERT_FALSE(log.seen.empty());
  // The log holds the reports of both the check and the apply, so only the last value is tested
  // and not a steady rise.
  EXPECT_EQ(log.seen.back(), 100);

  const int fd = open(tmp.file("update.mlt").c_str(), O_RDONLY);
  EXPECT_EQ(mlx_apply_tree_fd(ctx.get(), fd, app.c_str(), 0), MLX_ALREADY_NEW);
  close(fd);

  // A third tree, neither old nor new at a path the update changes.
  const std::string other = tmp.file("other");
  copy_tree(old_root, other);
  const tree_listing old_tree = walk_tree(old_root), new_tree = walk_tree(new_root);
  // Looks for a path that is a regular file in both trees with different content, so that the edit
  // below hits a file the update has to change.
  const auto changed = std::find_if(old_tree.begin(), old_tree.end(), [&](const auto& e) {
    const auto n = new_tree.find(e.first);
    return e.second.kind == 'f' && n != new_tree.end() && n->second.kind == 'f' &&
           n->second.data != e.second.data;
  });
  // Fatal, because changed is dereferenced below.
  ASSERT_NE(changed, old_tree.end());
  write_file(other + "/" + changed->first, std::string("neither old nor new"));
  const tree_listing edited = walk_tree(other);
  EXPECT_EQ(mlx_apply_tree(ctx.get(), patch.data(), patch.size(), other.c_str(), 0), MLX_E_REFUSED);
  // The message has to name the file that caused the refusal.
  EXPECT_NE(std::string(mlx_message(ctx.get())).find(changed->first), std::string::npos)
      << mlx_message(ctx.get());
  // Compared with the listing taken after the edit. The other files in this tree were still old
  // and could have been updated, so equality shows that the refusal came before any write.
  EXPECT_EQ(tree_difference(edited, walk_tree(other)), "");

  // A tree patch is no patch file for the calls of one file.
  void* out = nullptr;
  size_t size = 0;
  // The old file is passed as null with size 0, yet the expected status is about the patch, so the
  // kind of patch has to be recognised first.
  EXPECT_EQ(mlx_apply(ctx.get(), patch.data(), patch.size(), nullptr, 0, &out, &size),
            MLX_E_NOT_PATCHFILE);
  EXPECT_STREQ(mlx_message(ctx.get()), "A tree patch: apply it with mlx_apply_tree.");

  // Damage and arguments.
  bytes damaged = patch;
  // app already holds the new tree, so the status below shows that damage is reported ahead of
  // MLX_ALREADY_NEW.
  damaged[damaged.size() / 2] ^= 0x40;
  EXPECT_EQ(mlx_apply_tree(ctx.get(), damaged.data(), damaged.size(), app.c_str(), 0),
            MLX_E_DAMAGED);
  EXPECT_EQ(mlx_apply_tree(ctx.get(), patch.data(), patch.size(), nullptr, 0), MLX_E_ARGUMENT);
  // The third tree would be refused, as shown above, so a cancelled status means that the pending
  // request is noticed before the refusal.
  mlx_cancel(ctx.get());
  EXPECT_EQ(mlx_apply_tree(ctx.get(), patch.data(), patch.size(), other.c_str(), 0),
            MLX_E_CANCELLED);
}

}  // namespace
