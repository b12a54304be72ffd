// The manual pages render without a single groff warning, and their title
// lines carry the version that the programs print.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "morlaxen/texts.h"
#include "quorin/apply_texts.h"
#include "support/files.h"
#include "support/process.h"

namespace {

std::string page_path(const std::string& name) { return std::string(MAN_PAGE_DIR) + "/" + name; }

bool have_groff() { return run_program("/bin/sh", {"-c", "command -v groff"}, ".").exit_code == 0; }

// "Name 1.0 (date)" without the date.
std::string name_and_number(const std::string& version) {
  return version.substr(0, version.find(" ("));
}

TEST(ManualPage, RendersWithoutWarnings) {
  if (!have_groff()) GTEST_SKIP() << "groff is not installed (apt-get install groff-base)";
  for (const char* page : {"morlaxen.1", "quorin.1", "morlaxen-tree.1"}) {
    // groff warns on standard error, which run_program keeps apart.
    process_result r =
        run_program("/bin/sh", {"-c", "groff -ww -z -man \"$0\" 2>&1", page_path(page)}, ".");
    EXPECT_EQ(r.exit_code, 0) << page;
    EXPECT_EQ(r.out, "") << page;
  }
}

TEST(ManualPage, TitleLineCarriesTheProgramVersion) {
  // Both pages belong to one release, so both carry the number Morlaxen shows.
  const std::string release = name_and_number(version_text());
  const std::string number = release.substr(release.find(' ') + 1);
  ASSERT_EQ(name_and_number(apply_version_text), "Quorin " + number);
  for (const char* page : {"morlaxen.1", "quorin.1", "morlaxen-tree.1"}) {
    const bytes text = read_file(page_path(page));
    const std::string first(text.begin(), std::find(text.begin(), text.end(), '\n'));
    EXPECT_NE(first.find("\"" + release + "\""), std::string::npos) << page << ": " << first;
  }
}

}  // namespace
