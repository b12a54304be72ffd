// The install rules: both programs, both manual pages (compressed), their
// bash completions, the README (compressed), the examples, the changelog
// and copyright land under a fresh prefix, and the installed
// programs work on their own: they answer "?" and a patch made by the
// installed morlaxen is applied by the installed quorin. The Debian packages
// of the same files (the programs', the library's development files) pass
// lintian without errors.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "morlaxen/texts.h"
#include "quorin/apply_texts.h"
#include "support/files.h"
#include "support/generate.h"
#include "support/process.h"

namespace {

// A fresh prefix with the outcome of installing into it. Each test makes its own, so none depends
// on files another one left behind, and the temporary directory goes with the object.
struct installed {
  temp_dir prefix;
  process_result install;
  std::string bin(const std::string& name) const { return prefix.file("bin/" + name); }
  std::string man(const std::string& name) const { return prefix.file("share/man/man1/" + name); }
  std::string doc(const std::string& name) const {
    return prefix.file("share/doc/morlaxen/" + name);
  }
};

// The bytes of a gzip file, unpacked by gzip itself.
process_result gunzip(const std::string& path) {
  // The shell takes the first argument after the script as $0. Passing the path that way, in
  // quotes, keeps spaces and special characters in it from being read as shell code.
  return run_program("/bin/sh", {"-c", "gzip -dc \"$0\"", path}, ".");
}

bool have_program(const std::string& name) {
  // `command -v` is built into the shell and exits with 0 when it finds the name, so nothing has
  // to be run to learn whether a tool is there.
  return run_program("/bin/sh", {"-c", "command -v \"$0\"", name}, ".").exit_code == 0;
}

// DESTDIR would send the files elsewhere than the prefix.
void install_into(installed& at) {
  // Has to happen before the run below, since the install command takes its environment from this
  // process.
  unsetenv("DESTDIR");
  at.install = run_program(
      INSTALL_CMAKE, {"--install", INSTALL_BUILD_DIR, "--prefix", at.prefix.path}, at.prefix.path);
}

bool is_executable(const std::string& path) {
  struct stat st;
  // `st` is read after stat has succeeded and not otherwise. The test for a regular file is needed
  // because directories carry the execute bit as well.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
}

TEST(Install, PutsProgramsAndManualPagesUnderThePrefix) {
  installed at;
  install_into(at);
  // An assertion rather than an expectation: after a failed install the checks below would just
  // report one missing file after another.
  ASSERT_EQ(at.install.exit_code, 0) << at.install.out;
  EXPECT_TRUE(is_executable(at.bin("morlaxen")));
  EXPECT_TRUE(is_executable(at.bin("quorin")));
  EXPECT_TRUE(is_executable(at.bin("morlaxen-tree")));
  for (const std::string page : {"morlaxen.1", "quorin.1", "morlaxen-tree.1"}) {
    ASSERT_TRUE(file_exists(at.man(page + ".gz"))) << page;
    const process_result unpacked = gunzip(at.man(page + ".gz"));
    EXPECT_EQ(unpacked.exit_code, 0) << page;
    // Compares the unpacked text, so the level of compression and the gzip header may change
    // without breaking the test.
    EXPECT_EQ(to_bytes(unpacked.out), read_file(std::string(MAN_PAGE_DIR) + "/" + page)) << page;
  }
  EXPECT_EQ(read_file(at.doc("copyright")), read_file(std::string(PACKAGING_DIR) + "/copyright"));
  const process_result changelog = gunzip(at.doc("changelog.gz"));
  EXPECT_EQ(changelog.exit_code, 0);
  EXPECT_EQ(to_bytes(changelog.out), read_file(std::string(PACKAGING_DIR) + "/changelog"));
}

TEST(Install, PutsCompletionsReadmeAndExamplesUnderThePrefix) {
  installed at;
  install_into(at);
  ASSERT_EQ(at.install.exit_code, 0) << at.install.out;
  // Completions are installed uncompressed and under the bare name of the program, which is the
  // name bash-completion looks for when it loads them on demand.
  for (const std::string program : {"morlaxen", "quorin", "morlaxen-tree"})
    EXPECT_EQ(read_file(at.prefix.file("share/bash-completion/completions/" + program)),
              read_file(std::string(PACKAGING_DIR) + "/completions/" + program))
        << program;
  const process_result readme = gunzip(at.doc("README.md.gz"));
  EXPECT_EQ(readme.exit_code, 0);
  EXPECT_EQ(to_bytes(readme.out), read_file(std::string(SOURCE_DIR) + "/README.md"));
  for (const std::string example : {"make-release-patch.sh", "apply-release-patch.sh"}) {
    // The examples are scripts to be run in place, so both the execute bit and the unchanged
    // contents count.
    EXPECT_TRUE(is_executable(at.doc("examples/" + example))) << example;
    EXPECT_EQ(read_file(at.doc("examples/" + example)),
              read_file(std::string(SOURCE_DIR) + "/examples/" + example))
        << example;
  }
}

TEST(Install, InstalledProgramsAnswerTheQuestionMark) {
  installed at;
  install_into(at);
  ASSERT_EQ(at.install.exit_code, 0) << at.install.out;
  struct program_case {
    std::string name;
    std::string first_line;
  };
  // The line end belongs to the expected text, so a longer version that merely begins with the
  // right one, as 1.01 does with 1.0, would fail.
  const std::vector<program_case> cases = {
      {"morlaxen", std::string(version_text()) + "\n"},
      {"quorin", std::string(apply_version_text) + "\n"},
  };
  for (const program_case& c : cases) {
    process_result r = run_program(at.bin(c.name), {"?"}, at.prefix.path);
    EXPECT_EQ(r.exit_code, 0) << c.name;
    // Compares the beginning alone and leaves the rest of the answer free to change; substr cuts
    // off at the end, so a shorter answer fails without an exception.
    EXPECT_EQ(r.out.substr(0, c.first_line.size()), c.first_line) << c.name;
  }
}

TEST(Install, InstalledProgramsMakeAndApplyAPatch) {
  installed at;
  install_into(at);
  ASSERT_EQ(at.install.exit_code, 0) << at.install.out;
  // Work is done away from the prefix, so the programs must run from any directory and not just
  // from beside their own files.
  temp_dir work;
  // A fixed seed gives the same two files in each run, so a failure can be repeated.
  rng r(8);
  const bytes old_data = structured_bytes(r, 40000);
  const bytes new_data = edited_copy(r, old_data, 12);
  write_file(work.file("old"), old_data);
  write_file(work.file("new"), new_data);
  process_result m = run_program(at.bin("morlaxen"), {"old", "new", "patch"}, work.path);
  ASSERT_EQ(m.exit_code, 0) << m.out;
  // The result gets a name of its own, so the comparison below cannot be met by the `new` file
  // that is already there.
  process_result q = run_program(at.bin("quorin"), {"old", "rebuilt", "patch"}, work.path);
  ASSERT_EQ(q.exit_code, 0) << q.out;
  EXPECT_EQ(read_file(work.file("rebuilt")), new_data);
}

// The programs' package and the library's development package, each with
// its files, and both accepted by lintian.
TEST(Install, DebianPackagePassesLintian) {
  if (!have_program("dpkg-deb"))
    GTEST_SKIP() << "dpkg-deb is not installed (apt-get install dpkg-dev)";
  temp_dir out;
  // -B sends the packages to the temporary directory, while the configuration still comes from the
  // build directory.
  const process_result made =
      run_program(INSTALL_CPACK,
                  {"-G", "DEB", "--config", std::string(INSTALL_BUILD_DIR) + "/CPackConfig.cmake",
                   "-B", out.path},
                  out.path);
  ASSERT_EQ(made.exit_code, 0) << made.out;
  std::string programs, development;
  for (const std::filesystem::directory_entry& f : std::filesystem::directory_iterator(out.path)) {
    const std::string name = f.path().filename().string();
    // CPack leaves its working directory beside the packages, and this passes over it.
    if (f.path().extension() != ".deb") continue;
    // In a Debian file name an underscore ends the package name, so "morlaxen_" does not match the
    // development package.
    if (name.rfind("morlaxen_", 0) == 0) programs = f.path().string();
    if (name.rfind("morlaxen-dev_", 0) == 0) development = f.path().string();
  }
  ASSERT_NE(programs, "") << made.out;
  ASSERT_NE(development, "") << made.out;
  struct package_files {
    std::string package;
    std::vector<const char*> paths;
  };
  // Looked for as parts of the listing's lines. The library entries leave out their directory,
  // which differs between architectures, and an arrow shows that the entry is a link and where it
  // leads.
  const package_files packages[] = {
      {programs,
       {"./usr/bin/morlaxen", "./usr/bin/quorin", "./usr/bin/morlaxen-tree",
        "./usr/share/man/man1/morlaxen.1.gz", "./usr/share/man/man1/morlaxen-tree.1.gz",
        "./usr/share/man/man1/quorin.1.gz", "./usr/share/doc/morlaxen/changelog.gz",
        "./usr/share/doc/morlaxen/copyright", "./usr/share/doc/morlaxen/README.md.gz",
        "./usr/share/doc/morlaxen/examples/make-release-patch.sh",
        "./usr/share/doc/morlaxen/examples/apply-release-patch.sh",
        "./usr/share/bash-completion/completions/morlaxen",
        "./usr/share/bash-completion/completions/quorin",
        "./usr/share/bash-completion/completions/morlaxen-tree", "/libmorlaxen.so.1 -> ",
        "/libmorlaxen.so.1.0.0"}},
      {development,
       {"./usr/include/morlaxen.h", "/libmorlaxen.a", "/libmorlaxen.so -> libmorlaxen.so.1",
        "/pkgconfig/morlaxen.pc", "./usr/share/doc/morlaxen-dev/copyright",
        "./usr/share/doc/morlaxen-dev/changelog.gz"}},
  };
  for (const package_files& p : packages) {
    const process_result listed =
        run_program("/bin/sh", {"-c", "dpkg-deb --contents \"$0\"", p.package}, out.path);
    for (const char* path : p.paths)
      EXPECT_NE(listed.out.find(path), std::string::npos) << path << "\n" << listed.out;
  }
  const process_result depends =
      run_program("/bin/sh", {"-c", "dpkg-deb --field \"$0\" Depends", development}, out.path);
  // The development package must ask for exactly the version of the library it was built with;
  // this text has to follow when the version changes.
  EXPECT_EQ(depends.out, "morlaxen (= 1.0)\n");
  // Comes after the checks of contents and dependency, so those run even where lintian is missing.
  if (!have_program("lintian"))
    GTEST_SKIP() << "lintian is not installed (apt-get install lintian)";
  for (const std::string& package : {programs, development}) {
    // With this option errors alone make the exit code nonzero; warnings pass.
    const process_result checked =
        run_program("/bin/sh", {"-c", "lintian --fail-on error \"$0\"", package}, out.path);
    EXPECT_EQ(checked.exit_code, 0) << package << "\n" << checked.out;
    // The release build is hardened as Debian's packages are; the sanitizer
    // and Debug builds are not, and lintian would rightly say so.
#ifdef MORLAXEN_HARDENED
    const process_result pedantic = run_program(
        "/bin/sh", {"-c", "lintian --pedantic --display-info \"$0\"", package}, out.path);
    // Searches for the beginning that lintian's hardening tags share. The exit code is not looked
    // at, as the pedantic run also lists minor remarks that are allowed here.
    EXPECT_EQ(pedantic.out.find("hardening-"), std::string::npos) << package << "\n"
                                                                  << pedantic.out;
    // The programs lose the compiler's notes as Debian's strip drops them.
    EXPECT_EQ(pedantic.out.find("unneeded-section .comment [usr/bin/"), std::string::npos)
        << package << "\n"
        << pedantic.out;
#endif
  }
}

}  // namespace
