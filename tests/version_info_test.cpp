/*
 * Checks the search for the tag "$VER: " and the printing of the text behind it. Small wrappers
 * hand strings to the pointer and length interface, and fixed cases pin down the results.
 * Generated buffers are then compared with a simple reference search; their random seeds are
 * fixed, so a failure comes back on the next run. The last test looks for the tag in the bytes of
 * the built program itself.
 */
#include "morlaxen/version_info.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"

namespace {

// The result is the offset of the first byte after the tag, not of the tag.
std::optional<int32_t> find(const std::string& s) {
  return find_version_tag(reinterpret_cast<const uint8_t*>(s.data()), int32_t(s.size()));
}

// The text goes to the output of the process, so it is printed in a child and captured there.
std::string printed(const std::string& s) {
  return run_in_child([&] {
           print_version_info(" Version info new: ", reinterpret_cast<const uint8_t*>(s.data()),
                              int32_t(s.size()));
         })
      .out;
}

TEST(VersionTag, FindsTheFirstTagWithAByteAfterIt) {
  // The tag is six bytes long: at offset 0 it gives 6, and after "ab" it gives 2 + 6 = 8.
  EXPECT_EQ(find("$VER: x"), 6);
  EXPECT_EQ(find("ab$VER: x $VER: y"), 8);
  EXPECT_EQ(find("ab$VER: "), std::nullopt);  // fills the last six bytes
  EXPECT_EQ(find("$VER: "), std::nullopt);
  EXPECT_EQ(find("$ver: abc"), std::nullopt);
  EXPECT_EQ(find(""), std::nullopt);
  EXPECT_EQ(find("$VER:x"), std::nullopt);
}

// The search byte by byte, to hold the library search against.
std::optional<int32_t> plain_find(const std::string& s) {
  const std::string key = "$VER: ";
  // The strict comparison asks for a byte after the tag: "$VER: " fails with 6 < 6, "$VER: x"
  // passes with 6 < 7. Adding on the left avoids the unsigned wrap that a subtraction would have
  // for short strings.
  for (size_t at = 0; at + key.size() < s.size(); ++at)
    if (s.compare(at, key.size(), key) == 0) return int32_t(at + key.size());
  return std::nullopt;
}

TEST(VersionTag, AgreesWithTheSearchByteByByte) {
  // Pieces of the tag, so that near misses and overlaps are frequent.
  const std::string pieces[] = {"$", "$V", "$VE", "$VER", "$VER:", "$VER: ", "x", "\n", " "};
  std::mt19937 rng(3);
  for (int i = 0; i < 20000; ++i) {
    std::string s;
    for (int n = int(rng() % 12); n > 0; --n) s += pieces[rng() % std::size(pieces)];
    if (rng() % 4 == 0) s += std::string(rng() % 300, 'a');
    ASSERT_EQ(find(s), plain_find(s)) << s;
  }
}

// Tags and near misses at every offset of buffers up to past two steps of
// thirty-two, each buffer exactly as long as its bytes, so that a read past
// the end shows under the sanitizers.
TEST(VersionTag, AgreesWithTheSearchByteByByteAtEveryOffset) {
  const std::string near_misses[] = {
      "$VER: ", "$VER:", "$VEX: ", "$V  : ", "$VER:$VER: ", "$$VER: "};
  std::mt19937 rng(4);
  for (size_t size = 0; size <= 110; ++size)
    for (const std::string& piece : near_misses)
      for (size_t at = 0; at <= size; ++at) {
        std::string s(size, 'a');
        // Filler from the tag's own characters can form a tag by chance, so the expected value
        // comes from plain_find and not from at.
        for (char& c : s) c = "a$V:E R"[rng() % 7];
        // The piece is cut to the room left, so the size stays fixed: with size 10 and at 8 only
        // two bytes go in.
        s.replace(at, std::min(piece.size(), size - at), piece.substr(0, size - at));
        const std::vector<uint8_t> exact(s.begin(), s.end());
        const auto got = find_version_tag(exact.data(), int32_t(exact.size()));
        ASSERT_EQ(got, plain_find(s)) << s;
      }
}

TEST(VersionTag, PrintsUpToTheFirstControlCharacter) {
  const std::string label = " Version info new: ";
  EXPECT_EQ(printed("xx$VER: Tool 1.0 (1.1.99)\nmore"), label + "Tool 1.0 (1.1.99)\n");
  EXPECT_EQ(printed("$VER: A\tB"), label + "A\n");
  EXPECT_EQ(printed("$VER: A\rB"), label + "A\n");
  // The literal is split because B would otherwise be read as another hex digit of the escape.
  EXPECT_EQ(printed("$VER: A\x7f"
                    "B"),
            label + "A\n");
  // The length is given since the string would otherwise end at the zero byte: 6 for the tag, then
  // A, zero and B.
  EXPECT_EQ(printed(std::string("$VER: A\0B", 9)), label + "A\n");
  EXPECT_EQ(printed("$VER: \n"), label + "\n");
  EXPECT_EQ(printed("$VER: to the end"), label + "to the end\n");
  // Such bytes are negative as signed char, so a signed test for control characters would stop at
  // them.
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
  // Another "$VER: " constant anywhere in the program, such as a search key stored whole, would
  // fail here.
  EXPECT_EQ(text.find(key, first + 1), std::string::npos);
  const std::string tag = "$VER: Morlaxen 1.0 (21.12.26)";
  EXPECT_EQ(text.compare(first, tag.size(), tag), 0);
}

}  // namespace
