// What a failed run of the built morlaxen leaves under the patch file's
// name: a patch file that this run created is removed on every failure,
// early ones (a file too large, too little memory) silently and those of
// the writing phase with "File %s deleted."; a file that was there before,
// empty or not, named directly or through a symbolic link, is never
// removed, and after a failure of the writing phase it is reported as
// restored.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/files.h"
#include "support/generate.h"
#include "support/process.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool address_limit_works = false;  // the sanitizers reserve terabytes of shadow
#else
constexpr bool address_limit_works = true;
#endif

enum class failure { too_large, no_memory, file_size_limit };

const char* name_of(failure f) {
  switch (f) {
    case failure::too_large: return "a file too large";
    case failure::no_memory: return "too little memory";
    case failure::file_size_limit: return "a file size limit";
  }
  return "";
}

// How the patch file stands before the run.
enum class before { absent, empty, empty_through_link };

const char* name_of(before b) {
  switch (b) {
    case before::absent: return "absent";
    case before::empty: return "empty";
    case before::empty_through_link: return "an empty file through a link";
  }
  return "";
}

struct fate_case {
  failure fails;
  before patch;
  std::string last_line;  // "" when the run tells nothing of the patch file
};

class PatchFileFate : public ::testing::TestWithParam<fate_case> {};

TEST_P(PatchFileFate, OnlyAFileThisRunCreatedIsRemoved) {
  const fate_case& c = GetParam();
  if (c.fails == failure::no_memory && !address_limit_works)
    GTEST_SKIP() << "an address space limit stops the sanitizer";
  temp_dir dir;
  rng r(5);
  const bytes old_data = structured_bytes(r, 3 << 20);
  write_file(dir.file("old"), old_data);
  // Unrelated to the old file, so that the entry is larger than the limit.
  write_file(dir.file("new"), structured_bytes(r, 3 << 20));
  mkdir(dir.file("other").c_str(), 0755);
  if (c.fails == failure::too_large) {
    write_file(dir.file("old"), bytes{});
    ASSERT_EQ(truncate(dir.file("old").c_str(), 0x80000000L), 0);  // sparse
  }
  std::string target = dir.file("p.mlx");
  if (c.patch == before::empty) write_file(target, bytes{});
  if (c.patch == before::empty_through_link) {
    target = dir.file("other/target.mlx");
    write_file(target, bytes{});
    ASSERT_EQ(symlink("other/target.mlx", dir.file("p.mlx").c_str()), 0);
  }
  struct stat was = {};
  if (c.patch != before::absent) {
    ASSERT_EQ(stat(target.c_str(), &was), 0);
  }

  run_limits limits;
  if (c.fails == failure::no_memory) limits.address_space = 8000L << 10;
  if (c.fails == failure::file_size_limit) limits.file_size = 100000;
  process_result run = run_program(morlaxen_path(), {"old", "new", "p.mlx"}, dir.path, limits);
  const std::string why = std::string(name_of(c.fails)) + ", patch file " + name_of(c.patch);

  EXPECT_EQ(run.exit_code, 15) << why << "\n" << run.out;
  EXPECT_EQ(run.out.find("Finished."), std::string::npos) << why;
  const size_t last = run.out.rfind('\n', run.out.size() - 2);
  const std::string last_line = run.out.substr(last == std::string::npos ? 0 : last + 1);
  if (c.last_line.empty())
    EXPECT_EQ(run.out.find("File p.mlx "), std::string::npos) << why << "\n" << run.out;
  else
    EXPECT_EQ(last_line, c.last_line) << why << "\n" << run.out;
  if (c.patch == before::absent) {
    EXPECT_FALSE(file_exists(target)) << why;
  } else {
    struct stat now = {};
    ASSERT_EQ(stat(target.c_str(), &now), 0) << why;
    EXPECT_EQ(now.st_ino, was.st_ino) << why;
    EXPECT_EQ(now.st_size, 0) << why;
  }
  if (c.patch == before::empty_through_link) {
    struct stat link = {};
    EXPECT_EQ(lstat(dir.file("p.mlx").c_str(), &link), 0) << why;
    EXPECT_TRUE(S_ISLNK(link.st_mode)) << why;
  }
  // Nothing else is left beside the patch file.
  const std::set<std::string> names = folder_names(dir.path);
  for (const std::string& n : names)
    EXPECT_TRUE(n == "old" || n == "new" || n == "other" || n == "p.mlx") << why << ": " << n;
}

INSTANTIATE_TEST_SUITE_P(
    Failures, PatchFileFate,
    ::testing::Values(fate_case{failure::too_large, before::absent, ""},
                      fate_case{failure::too_large, before::empty, ""},
                      fate_case{failure::too_large, before::empty_through_link, ""},
                      fate_case{failure::no_memory, before::absent, ""},
                      fate_case{failure::no_memory, before::empty, ""},
                      fate_case{failure::no_memory, before::empty_through_link, ""},
                      fate_case{failure::file_size_limit, before::absent, "File p.mlx deleted.\n"},
                      fate_case{failure::file_size_limit, before::empty, "File p.mlx restored.\n"},
                      fate_case{failure::file_size_limit, before::empty_through_link,
                                "File p.mlx restored.\n"}));

}  // namespace
