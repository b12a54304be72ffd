// The shell both programs share: keyword matching, the table of entries, the
// end of the process; and that Quorin is built without Morlaxen's run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "shell/entry_table.h"
#include "shell/keywords.h"
#include "shell/process_end.h"
#include "shell/return_codes.h"
#include "support/files.h"
#include "support/generate.h"
#include "support/process.h"

namespace {

TEST(Keywords, EachLookupConsumesTheFirstUnusedMatch) {
  struct lookup {
    const char* keyword;  // null: any argument
    int index;            // 0: none
  };
  struct row {
    std::vector<std::string> args;  // after the program's name
    std::vector<lookup> lookups;    // in this order
  };
  const std::vector<row> rows = {
      {{"a", "MODE", "b"}, {{"mode", 2}, {nullptr, 1}, {nullptr, 3}, {nullptr, 0}}},
      {{"Mode", "mode", "MoDe"}, {{"mode", 1}, {"MODE", 2}, {"mode", 3}, {"mode", 0}}},
      {{"MODE3", "VERB", "mod"}, {{"mode", 0}, {"verbose", 0}, {nullptr, 1}}},
      {{"?"}, {{"?", 1}, {"?", 0}, {nullptr, 0}}},
      {{}, {{"list", 0}, {nullptr, 0}}},
      {{"x", "list", "LIST"}, {{nullptr, 1}, {"list", 2}, {nullptr, 3}}},
  };
  for (const row& r : rows) {
    std::vector<std::string> store = {"list"};  // the program's name is never examined
    store.insert(store.end(), r.args.begin(), r.args.end());
    std::vector<char*> argv;
    for (std::string& s : store) argv.push_back(s.data());
    std::vector<uint8_t> used(store.size(), 0);
    for (const lookup& l : r.lookups)
      EXPECT_EQ(match_keyword(l.keyword, int(argv.size()), argv.data(), used.data()), l.index)
          << (l.keyword ? l.keyword : "(any)") << " in " << r.args.size() << " arguments";
    EXPECT_EQ(used[0], 0);
  }
}

// A value is read as the C library's strtol reads it in base 10, which
// atol was: the plain counterpart of keyword_number, compared on values at
// the edges of what it takes.
TEST(Keywords, NumbersReadAsTheLibraryReadsThem) {
  const char* values[] = {"0",
                          "4",
                          "-3",
                          "+7",
                          "  12",
                          "\t\n\v\f\r 5",
                          "12abc",
                          "abc",
                          "",
                          "-",
                          "+",
                          "+-1",
                          "--1",
                          " - 1",
                          "0x10",
                          "0005",
                          "-0",
                          "3.9",
                          "1e3",
                          "2147483647",
                          "2147483648",
                          "-2147483649",
                          "9223372036854775806",
                          "9223372036854775807",
                          "9223372036854775808",
                          "18446744073709551616",
                          "99999999999999999999999",
                          "-9223372036854775807",
                          "-9223372036854775808",
                          "-9223372036854775809",
                          "-99999999999999999999999x",
                          "\x80"
                          "1",
                          "\xA0"
                          "1"};
  for (const char* v : values)
    EXPECT_EQ(keyword_number(v), std::strtol(v, nullptr, 10)) << "value \"" << v << "\"";
}

std::string printed(const std::function<void()>& print) { return run_in_child(print).out; }

TEST(EntryTable, HeadAndRowsAsBothProgramsPrintThem) {
  const std::string titles = " filesize |   CRCold |   CRCnew | type | patchsize |  blocks\n";
  EXPECT_EQ(printed([] { print_entry_table_head("p.mlx", 1); }),
            " File p.mlx contains patches for 1 file.\n" + titles);
  EXPECT_EQ(printed([] { print_entry_table_head("p", 0); }),
            " File p contains patches for 0 files.\n" + titles);
  EXPECT_EQ(printed([] { print_entry_table_head("p", 2); }),
            " File p contains patches for 2 files.\n" + titles);
  // A count read from a damaged file shows as the signed word it is.
  EXPECT_EQ(printed([] { print_entry_table_head("p", 0xFFFFFFFF); }),
            " File p contains patches for -1 files.\n" + titles);

  struct row {
    entry_row entry;
    std::string out;
  };
  const std::vector<row> rows = {
      {{3, 0x582e7318, 0x17820f49, 3, 25, 2},
       "        3 | 582e7318 | 17820f49 |    3 |        25 |       2\n"},
      {{0, 0, 0xFFFFFFFF, 1, 20, 0},
       "        0 | 00000000 | ffffffff |    1 |        20 |       0\n"},
      // Bit 31 of the blocks word is not part of the count.
      {{7, 1, 2, 4, 30, 0x80000005},
       "        7 | 00000001 | 00000002 |    4 |        30 |       5\n"},
      {{2147483647, 0xabcdef01, 0x10, 2, 2147483632, 0x7FFFFFFF},
       "2147483647 | abcdef01 | 00000010 |    2 |2147483632 |2147483647\n"},
      {{-1, 0, 0, -5, -16, 0}, "       -1 | 00000000 | 00000000 |   -5 |       -16 |       0\n"},
  };
  for (const row& r : rows) EXPECT_EQ(printed([&] { print_entry_table_row(r.entry); }), r.out);
}

// After a run, Morlaxen's summary and Quorin's LIST of the same patch file
// are the same bytes.
TEST(EntryTable, MorlaxenSummaryIsQuorinsList) {
  temp_dir dir;
  rng r(15);
  const bytes old1 = structured_bytes(r, 3000);
  write_file(dir.file("old1"), old1);
  write_file(dir.file("new1"), edited_copy(r, old1, 4));
  write_file(dir.file("old2"), std::string(500, 'a'));
  write_file(dir.file("new2"), std::string(700, 'a'));
  run_program(morlaxen_path(), {"old1", "new1", "patch", "MODE", "2"}, dir.path);
  process_result second = run_program(morlaxen_path(), {"old2", "new2", "patch"}, dir.path);
  ASSERT_EQ(second.exit_code, 0) << second.out;
  process_result list = run_program(quorin_path(), {"patch", "LIST"}, dir.path);
  ASSERT_EQ(list.exit_code, 0) << list.out;
  ASSERT_NE(list.out.find(" File patch contains patches for 2 files.\n"), std::string::npos)
      << list.out;
  ASSERT_GE(second.out.size(), list.out.size());
  EXPECT_EQ(second.out.substr(second.out.size() - list.out.size()), list.out);
}

// The same input that cannot be loaded ends both programs with the same
// line and return code (Quorin says first what it works on, and tells
// standard error too).
TEST(LoadFailure, BothProgramsTellItAlike) {
  struct row {
    const char* what;
    bool absent;  // else a sparse file of 2 GiB
    int exit_code;
    std::string line;
  };
  const std::vector<row> rows = {
      {"missing", true, rc_open, "\nError while opening big.\n\n"},
      {"2 GiB", false, rc_failed, "File big is too large.\n"},
  };
  for (const row& r : rows) {
    temp_dir dir;
    write_file(dir.file("old"), "the old one");
    write_file(dir.file("new"), "the new one");
    ASSERT_EQ(run_program(morlaxen_path(), {"old", "new", "patch"}, dir.path).exit_code, 0);
    if (!r.absent) {
      write_file(dir.file("big"), bytes{});
      ASSERT_EQ(truncate(dir.file("big").c_str(), 0x80000000L), 0);
    }
    process_result m = run_program(morlaxen_path(), {"big", "new", "patch"}, dir.path);
    process_result q = run_program(quorin_path(), {"big", "rebuilt", "patch"}, dir.path);
    EXPECT_EQ(m.exit_code, r.exit_code) << r.what;
    EXPECT_EQ(q.exit_code, r.exit_code) << r.what;
    EXPECT_EQ(m.out, r.line) << r.what;
    EXPECT_EQ(q.out, (r.absent ? "" : "Working on big\n") + r.line) << r.what;
    EXPECT_NE(q.err.find("quorin: "), std::string::npos) << r.what;
  }
}

TEST(ProcessEnd, FlushesAndEndsWithTheCodeOrTheSignal) {
  struct row {
    int code;
    int pending_signal;
  };
  for (const row& r : {row{rc_ok, 0}, row{rc_refused, 0}, row{rc_open, 0}, row{rc_failed, 0},
                       row{rc_failed, SIGINT}, row{rc_failed, SIGTERM}, row{rc_failed, SIGHUP}}) {
    process_result p = run_in_child([&] {
      std::printf("unflushed");
      // A signal held off meanwhile, as during a write, still ends the process.
      if (r.pending_signal) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, r.pending_signal);
        sigprocmask(SIG_BLOCK, &set, nullptr);
        std::signal(r.pending_signal, SIG_IGN);
      }
      end_process(r.code, r.pending_signal);
    });
    EXPECT_EQ(p.out, "unflushed") << r.code << " " << r.pending_signal;
    EXPECT_EQ(p.exit_code, r.pending_signal ? -1 : r.code) << r.pending_signal;
    EXPECT_EQ(p.signal, r.pending_signal);
  }
}

TEST(ProcessEnd, TheAnswerToQuestionMarkIsThreeLinesAndZero) {
  process_result p = run_in_child([] { answer_help("Tool 1.0", "Usage:\nTool x", "Help."); });
  EXPECT_EQ(p.exit_code, rc_ok);
  EXPECT_EQ(p.out, "Tool 1.0\nUsage:\nTool x\nHelp.\n");
}

// Only the two programs' tops print and end the process: the applier must
// not even link the run, the fatal exit or the interrupt checks of Morlaxen.
TEST(Shell, QuorinLinksNoneOfMorlaxensRun) {
  if (access("/usr/bin/nm", X_OK) != 0)
    GTEST_SKIP() << "nm is not installed (apt-get install binutils)";
  process_result p = run_program("/usr/bin/nm", {"-C", quorin_path()}, "");
  ASSERT_EQ(p.exit_code, 0) << p.err;
  ASSERT_NE(p.out.find("run_quorin("), std::string::npos);  // the binary has its symbols
  for (const char* name : {"end_run(", "internal_error(", "check_interrupt(", "the_run(",
                           "arm_interrupts(", "run_morlaxen("})
    EXPECT_EQ(p.out.find(name), std::string::npos) << name;
}

}  // namespace
