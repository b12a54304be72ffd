// Replacing a file, by both ways (an O_TMPFILE file, and a hidden named file
// as on file systems without it), the target given by its path or by its
// folder's descriptor and its name: after success the target holds the new
// bytes and permission bits; after a failed write, a file size limit or a
// target that changed under the run, the target is as it was. Either way
// the folder holds no other file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/seams.h"
#include "files/replacement.h"
#include "support/files.h"
#include "support/process.h"

namespace {

enum class fault { none, write_fails, size_limit, target_changed };

struct replace_case {
  const char* name;
  fault what;
  replace_status status;
};

TEST(QuorinAtomicWrite, EveryWayEndsWithTheTargetWholeAndNoOtherFile) {
  const std::vector<replace_case> cases = {
      {"success", fault::none, replace_status::ok},
      {"failed write", fault::write_fails, replace_status::failed},
      {"file size limit", fault::size_limit, replace_status::failed},
      {"target changed", fault::target_changed, replace_status::name_changed},
  };
  const bytes new_data(300000, 'n');
  for (bool by_folder : {false, true})
    for (bool named : {false, true}) {
      for (const replace_case& c : cases) {
        const std::string why = std::string(c.name) + (named ? " (named)" : " (O_TMPFILE)") +
                                (by_folder ? " by folder" : " by path");
        temp_dir dir;
        const std::string target = dir.file("target");
        write_file(target, "before");
        struct stat st {};
        stat(target.c_str(), &st);
        process_result r = run_in_child([&] {
          replace_request request;
          if (by_folder) {
            request.folder = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            request.name = "target";
          } else {
            request.target = target.c_str();
          }
          request.attributes.mode = 0640;
          request.check.check = true;
          request.check.expected = stamp_from(st);
          if (c.what == fault::target_changed) ++request.check.expected.inode;
          request.named = named;
          // Counted from here: earlier tests in this process made writes too.
          seam_control() = seam_plan{};
          if (c.what == fault::write_fails) seam_control().fail_write_at = 1;
          if (c.what == fault::size_limit) {
            struct rlimit rl = {100000, 100000};
            setrlimit(RLIMIT_FSIZE, &rl);  // SIGXFSZ is ignored by the replacement itself
          }
          int error = 0;
          replace_status s = replace_file(request, new_data.data(), new_data.size(), error);
          std::printf("%d %d", int(s), error);
        });
        EXPECT_EQ(r.signal, 0) << why;
        ASSERT_EQ(r.exit_code, 0) << why;
        EXPECT_EQ(r.out.substr(0, r.out.find(' ')), std::to_string(int(c.status)))
            << why << ": " << r.out;
        if (c.what == fault::size_limit) {
          EXPECT_EQ(r.out,
                    std::to_string(int(replace_status::failed)) + " " + std::to_string(EFBIG))
              << why;
        }
        EXPECT_EQ(folder_names(dir.path), std::set<std::string>{"target"}) << why;
        if (c.status == replace_status::ok) {
          EXPECT_EQ(read_file(target), new_data) << why;
          stat(target.c_str(), &st);
          EXPECT_EQ(st.st_mode & 07777, 0640u) << why;
        } else {
          EXPECT_EQ(read_file(target), to_bytes("before")) << why;
        }
      }
    }
}

}  // namespace
