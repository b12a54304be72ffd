// The library as a user gets it: installed into a fresh prefix, a C program
// (tests/api/api_tool.c) and the example updater (examples/updater.c) are
// compiled against the installed header and library through pkg-config,
// with the shared library and with the static one, and what they write is
// compared with what morlaxen and quorin write for the same files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/generate.h"
#include "support/process.h"

namespace {

// Goes through /bin/sh because the commands use $(...), pipes and &&; the exit code of a pipeline
// is that of its last command.
process_result shell(const std::string& command, const std::string& dir) {
  return run_program("/bin/sh", {"-c", command}, dir);
}

// One install of the library and the programs built against it.
struct installed_library {
  temp_dir prefix;
  std::string tool, static_tool, updater;
  std::string failure;  // what went wrong on the way, empty when all is there

  // An ASSERT_ macro cannot be used in a constructor, so a failed step is kept in failure and ends
  // the work; the tests compare failure with "" before they use the programs.
  explicit installed_library(bool build_programs = true) {
    // cmake --install puts DESTDIR in front of the prefix, so one set in the environment would
    // send the files elsewhere.
    unsetenv("DESTDIR");
    const process_result install = run_program(
        INSTALL_CMAKE, {"--install", INSTALL_BUILD_DIR, "--prefix", prefix.path}, prefix.path);
    if (install.exit_code != 0) {
      failure = "install: " + install.out + install.err;
      return;
    }
    if (!build_programs) return;
    // The folder of morlaxen.pc depends on the platform's library folder, so the shell looks it up
    // when the command runs.
    const std::string pkg =
        "PKG_CONFIG_PATH=\"$(find " + prefix.path + " -name morlaxen.pc -printf '%h')\" pkg-config";
    // -Werror with -pedantic makes a warning from the installed header under C99 fail the build.
    const std::string cc = std::string("cc -std=c99 -pedantic -Wall -Wextra -Werror ") +
                           API_C_FLAGS + " $(" + pkg + " --cflags morlaxen) ";
    // The rpath lets the programs find the shared library in the prefix at run time, where the
    // loader would not look by itself.
    const std::string shared_libs =
        "$(" + pkg + " --libs morlaxen) -Wl,-rpath,$(" + pkg + " --variable=libdir morlaxen)";
    // Between -Bstatic and -Bdynamic the linker takes only .a files; switching back lets the C
    // library, which cc adds at the end, be linked shared.
    const std::string static_libs =
        "-Wl,-Bstatic $(" + pkg + " --static --libs morlaxen) -Wl,-Bdynamic";
    const std::string source = std::string(SOURCE_DIR) + "/tests/api/api_tool.c";
    tool = prefix.file("api_tool");
    static_tool = prefix.file("api_tool_static");
    updater = prefix.file("updater");
    // The source stands before the libraries, since the linker takes from an archive only what
    // earlier inputs still need.
    const std::string builds[][2] = {
        {tool, cc + "-o " + tool + " " + source + " " + shared_libs},
        {static_tool, cc + "-o " + static_tool + " " + source + " " + static_libs},
        {updater, cc + "-o " + updater + " " + SOURCE_DIR + "/examples/updater.c " + shared_libs},
    };
    for (const auto& build : builds) {
      const process_result built = shell(build[1], prefix.path);
      if (built.exit_code != 0) {
        failure = build[1] + "\n" + built.out + built.err;
        return;
      }
    }
  }
};

bool have_c_compiler() {
  return shell("command -v cc && command -v pkg-config", ".").exit_code == 0;
}

// Builds no programs, so it needs no compiler and is not skipped where cc is missing.
TEST(ApiInstall, InstallsHeaderLibrariesAndPkgConfigFile) {
  installed_library lib(false);
  ASSERT_EQ(lib.failure, "");
  const process_result found =
      shell("cd " + lib.prefix.path +
                " && find . -name morlaxen.h -o -name 'libmorlaxen*' -o -name morlaxen.pc | sort",
            ".");
  // The newline ends the name: without it "libmorlaxen.so" would also be found inside
  // "libmorlaxen.so.1". The library folder is left open, as it varies by platform.
  for (const char* name : {"./include/morlaxen.h", "libmorlaxen.a", "libmorlaxen.so\n",
                           "libmorlaxen.so.1\n", "libmorlaxen.so.1.0.0", "pkgconfig/morlaxen.pc"})
    EXPECT_NE(found.out.find(name), std::string::npos) << name << "\n" << found.out;
  // The soname, and the C API as the only symbols exported.
  const process_result soname = shell(
      "readelf -d $(find " + lib.prefix.path + " -name libmorlaxen.so.1.0.0) | grep SONAME", ".");
  EXPECT_NE(soname.out.find("[libmorlaxen.so.1]"), std::string::npos) << soname.out;
  // The greps drop the mlx_ names and the version node MORLAXEN_1, so whatever is left is an
  // export too many. The output is compared rather than the exit code, as grep ends with 1 when it
  // prints nothing.
  const process_result symbols = shell("nm -D --defined-only $(find " + lib.prefix.path +
                                           " -name libmorlaxen.so.1.0.0) | grep -v ' mlx_' |"
                                           " grep -v ' MORLAXEN_1$'",
                                       ".");
  EXPECT_EQ(symbols.out, "");
}

// One setting written twice: keywords for morlaxen, and mode, vary and flags as numbers for
// api_tool. Both must mean the same, or the patches differ.
struct tool_case {
  const char* name;
  std::vector<std::string> keywords;
  const char* mode;
  const char* vary;
  const char* flags;
};

// The row without keywords holds morlaxen's defaults to mode 5, vary 0 and flags 0.
const tool_case tool_cases[] = {
    {"Quick", {}, "5", "0", "0"},
    {"Mode2Vary1", {"MODE", "2", "VARY", "1"}, "2", "1", "0"},
    {"Mode3", {"MODE", "3"}, "3", "0", "0"},
    {"AutoDeep", {"AUTO", "DEEP"}, "0", "0", "1"},
};

class ApiInstallTool : public testing::TestWithParam<tool_case> {};

TEST_P(ApiInstallTool, MakesAndAppliesTheProgramsBytes) {
  if (!have_c_compiler()) GTEST_SKIP() << "cc or pkg-config missing (apt-get install gcc pkgconf)";
  const tool_case& c = GetParam();
  installed_library lib;
  ASSERT_EQ(lib.failure, "");
  temp_dir dir;
  rng r(2027);
  const bytes old1 = structured_bytes(r, 70000);
  const bytes new1 = edited_copy(r, old1, 25);
  const bytes old2 = structured_bytes(r, 20000);
  const bytes new2 = edited_copy(r, old2, 6);
  write_file(dir.file("old1"), old1);
  write_file(dir.file("new1"), new1);
  write_file(dir.file("old2"), old2);
  write_file(dir.file("new2"), new2);
  // Both rounds add to the same patch, so it ends with an entry for each pair; the checks after
  // the loop need both.
  for (const std::string& files : {std::string("old1 new1"), std::string("old2 new2")}) {
    std::vector<std::string> args = {files.substr(0, 4), files.substr(5), "patch"};
    args.insert(args.end(), c.keywords.begin(), c.keywords.end());
    ASSERT_EQ(run_program(morlaxen_path(), args, dir.path).exit_code, 0);
    for (const char* form : {"make", "make_fd"}) {
      for (const std::string& tool : {lib.tool, lib.static_tool}) {
        const std::string out = std::string(form) + (tool == lib.tool ? "_shared" : "_static");
        const process_result made =
            run_program(tool, {form, c.mode, c.vary, c.flags, args[0], args[1], out}, dir.path);
        ASSERT_EQ(made.exit_code, 0) << made.out;
        // In the second round both files already hold the first entry, so this also compares
        // adding to an existing patch file.
        EXPECT_EQ(read_file(dir.file(out)), read_file(dir.file("patch"))) << out << " " << files;
      }
    }
  }

  // Applied by the library, as quorin applies it.
  ASSERT_EQ(run_program(quorin_path(), {"old1", "quorin_new1", "patch"}, dir.path).exit_code, 0);
  for (const std::string& tool : {lib.tool, lib.static_tool})
    for (const char* form : {"apply", "apply_fd"}) {
      const process_result applied =
          run_program(tool, {form, "patch", "old1", "library_new1"}, dir.path);
      ASSERT_EQ(applied.exit_code, 0) << applied.out;
      EXPECT_EQ(read_file(dir.file("library_new1")), read_file(dir.file("quorin_new1"))) << form;
    }
  const process_result checked = run_program(lib.tool, {"check", "patch", "old2"}, dir.path);
  EXPECT_EQ(checked.exit_code, 0) << checked.out;
  const process_result done = run_program(lib.tool, {"check", "patch", "new2"}, dir.path);
  EXPECT_EQ(done.exit_code, 1) << done.out;  // MLX_ALREADY_NEW

  // The rows of the list are those of quorin's table.
  const process_result listed = run_program(lib.tool, {"list", "patch"}, dir.path);
  ASSERT_EQ(listed.exit_code, 0) << listed.out;
  const process_result table = run_program(quorin_path(), {"LIST", "patch"}, dir.path);
  // Cuts off the closing "0: message" line that api_tool prints after the rows; what remains must
  // stand in quorin's table as one unbroken block.
  const std::string rows = listed.out.substr(0, listed.out.rfind("0: "));
  EXPECT_NE(rows, "");
  EXPECT_NE(table.out.find(rows), std::string::npos) << rows << "\n" << table.out;
}

// The case name becomes the last part of the test's name, so it must be unique and free of spaces
// and punctuation.
INSTANTIATE_TEST_SUITE_P(Keywords, ApiInstallTool, testing::ValuesIn(tool_cases),
                         [](const testing::TestParamInfo<tool_case>& i) {
                           return std::string(i.param.name);
                         });

TEST(ApiInstall, TheExampleUpdaterReplacesTheFileWhole) {
  if (!have_c_compiler()) GTEST_SKIP() << "cc or pkg-config missing (apt-get install gcc pkgconf)";
  installed_library lib;
  ASSERT_EQ(lib.failure, "");
  temp_dir dir;
  rng r(11);
  const bytes old_data = structured_bytes(r, 40000);
  const bytes new_data = edited_copy(r, old_data, 9);
  write_file(dir.file("app.bin"), old_data);
  write_file(dir.file("new.bin"), new_data);
  // An unusual mode, which a file newly made with common permissions would not have by chance.
  chmod(dir.file("app.bin").c_str(), 0750);
  ASSERT_EQ(
      run_program(morlaxen_path(), {"app.bin", "new.bin", "app.patch", "AUTO"}, dir.path).exit_code,
      0);
  const process_result updated = run_program(lib.updater, {"app.patch", "app.bin"}, dir.path);
  ASSERT_EQ(updated.exit_code, 0) << updated.out << updated.err;
  EXPECT_EQ(read_file(dir.file("app.bin")), new_data);
  struct stat st;
  ASSERT_EQ(stat(dir.file("app.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  // The whole folder is compared, so a temporary file left behind by the updater fails the test.
  EXPECT_EQ(folder_names(dir.path), (std::set<std::string>{"app.bin", "app.patch", "new.bin"}));
  // app.bin is the new file by now, so a second run must say so and still succeed.
  const process_result again = run_program(lib.updater, {"app.patch", "app.bin"}, dir.path);
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.out, "app.bin is up to date.\n");
  // A file of no entry is refused and left as it is.
  write_file(dir.file("other.bin"), bytes(100, 1));
  const process_result refused = run_program(lib.updater, {"app.patch", "other.bin"}, dir.path);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(read_file(dir.file("other.bin")), bytes(100, 1));
}

}  // namespace
