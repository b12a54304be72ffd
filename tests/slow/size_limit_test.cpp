// A patch file may not grow to 2 GiB: its sizes and offsets are signed
// 32-bit. An existing patch file just below that size (sparse, so that it
// costs no disk) must come out of a run that would pass it exactly as it
// was, with the run refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "format/container_layout.h"
#include "patchfile/crc.h"
#include "support/files.h"
#include "support/process.h"

namespace {

// One entry whose delta stream is all zero bytes; only its container is
// examined by a run that appends.
bytes write_large_patch_file(const std::string& path, int64_t size) {
  bytes head(size_t(header_size + entry_header_size), 0);
  put_be32(head.data(), patch_magic);
  put_be32(head.data() + 8, 1);
  put_be32(head.data() + 12, uint32_t(size - header_size - 4));
  put_be32(head.data() + 16, 1000);
  put_be32(head.data() + 28, 3);
  uint32_t reg = crc_update(0, head.data() + 8, head.size() - 8);
  const std::vector<uint8_t> zeros(1 << 20, 0);
  for (int64_t left = size - int64_t(head.size()); left > 0;) {
    const size_t n = size_t(std::min<int64_t>(left, int64_t(zeros.size())));
    reg = crc_update(reg, zeros.data(), n);
    left -= int64_t(n);
  }
  put_be32(head.data() + 4, crc_finish(reg));
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, head.data(), head.size()), ssize_t(head.size()));
  EXPECT_EQ(ftruncate(fd, off_t(size)), 0);
  close(fd);
  return head;
}

bytes read_head(const std::string& path, size_t n) {
  bytes b(n);
  const int fd = open(path.c_str(), O_RDONLY);
  EXPECT_EQ(read(fd, b.data(), n), ssize_t(n));
  close(fd);
  return b;
}

}  // namespace

TEST(SizeLimit, AnEntryThatWouldTakeThePatchFileTo2GiBIsRefused) {
  temp_dir dir;
  bytes old_data(1000), new_data(3000);
  for (size_t i = 0; i < old_data.size(); ++i) old_data[i] = uint8_t(i * 31 + 7);
  for (size_t i = 0; i < new_data.size(); ++i) new_data[i] = uint8_t(i * 17 + i / 5);
  write_file(dir.file("old"), old_data);
  write_file(dir.file("new"), new_data);
  // The new entry needs some 3000 bytes; 2000 are left.
  const int64_t size = int64_t(INT32_MAX) - 2000;
  const bytes head = write_large_patch_file(dir.file("patch"), size);

  process_result r = run_program(morlaxen_path(), {"old", "new", "patch"}, dir.path);
  EXPECT_EQ(r.exit_code, 15);
  EXPECT_NE(r.out.find("\nFile patch is too large.\n"), std::string::npos) << r.out;
  struct stat st {};
  ASSERT_EQ(stat(dir.file("patch").c_str(), &st), 0);
  EXPECT_EQ(int64_t(st.st_size), size);
  EXPECT_EQ(read_head(dir.file("patch"), head.size()), head);
  // Still a patch file that the tools accept.
  process_result list = run_program(quorin_path(), {"patch", "LIST"}, dir.path);
  EXPECT_EQ(list.exit_code, 0) << list.out;
}
