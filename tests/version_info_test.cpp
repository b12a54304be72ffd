#include "cli/version_info.h"

#include <gtest/gtest.h>

#include <string>

#include "support/files.h"
#include "support/process.h"

namespace {

std::optional<int32_t> find(const std::string& s) {
  return find_version_tag(reinterpret_cast<const uint8_t*>(s.data()), int32_t(s.size()));
}

std::string printed(const std::string& s) {
  return run_in_child([&] {
           print_version_info(" Version info new: ", reinterpret_cast<const uint8_t*>(s.data()),
                              int32_t(s.size()));
         })
      .out;
}

TEST(VersionTag, FindsTheFirstTagWithAByteAfterIt) {
  EXPECT_EQ(find("$VER: x"), 6);
  EXPECT_EQ(find("ab$VER: x $VER: y"), 8);
  EXPECT_EQ(find("ab$VER: "), std::nullopt);  // fills the last six bytes
  EXPECT_EQ(find("$VER: "), std::nullopt);
  EXPECT_EQ(find("$ver: abc"), std::nullopt);
  EXPECT_EQ(find(""), std::nullopt);
  EXPECT_EQ(find("$VER:x"), std::nullopt);
}

TEST(VersionTag, PrintsUpToTheFirstControlCharacter) {
  const std::string label = " Version info new: ";
  EXPECT_EQ(printed("xx$VER: Tool 1.0 (1.1.99)\nmore"), label + "Tool 1.0 (1.1.99)\n");
  EXPECT_EQ(printed("$VER: A\tB"), label + "A\n");
  EXPECT_EQ(printed("$VER: A\rB"), label + "A\n");
  EXPECT_EQ(printed("$VER: A\x7f" "B"), label + "A\n");
  EXPECT_EQ(printed(std::string("$VER: A\0B", 9)), label + "A\n");
  EXPECT_EQ(printed("$VER: \n"), label + "\n");
  EXPECT_EQ(printed("$VER: to the end"), label + "to the end\n");
  EXPECT_EQ(printed("$VER: \xe4\xff!"), label + "\xe4\xff!\n");  // high bytes unchanged
  EXPECT_EQ(printed("$VER: "), "");
  EXPECT_EQ(printed("no tag"), "");
}

TEST(VersionTag, TheProgramHoldsItsOwnTagExactlyOnce) {
  bytes program = read_file(morlaxen_path());
  const std::string key = "$VER: ";
  std::string text(program.begin(), program.end());
  size_t first = text.find(key);
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(text.find(key, first + 1), std::string::npos);
  const std::string tag = "$VER: Morlaxen 1.0 (21.12.26)";
  EXPECT_EQ(text.compare(first, tag.size(), tag), 0);
}

}  // namespace
