// What writing the whole patch file once more costs: a run that appends a
// small entry to a large patch file writes a new version of all of it (and
// syncs it) instead of appending in place. Times runs of the built morlaxen
// on one large patch file, beside the cost of writing and syncing a file of
// that size once, and beside another build of morlaxen when one is given
// (e.g. one that still appends in place). Ratios are taken within one run of
// this program, since the machines are shared.
//   replace_bench [morlaxen folder, default build/release] [other morlaxen folder] [patch MiB,
//   default 256]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "format/container_layout.h"
#include "patchfile/crc.h"

namespace {

using bytes = std::vector<uint8_t>;
using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t0) {
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

void write_file(const std::string& path, const bytes& data, bool sync) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) std::abort();
  for (size_t done = 0; done < data.size();) {
    const ssize_t n = write(fd, data.data() + done, std::min<size_t>(data.size() - done, 1 << 20));
    if (n <= 0) std::abort();
    done += size_t(n);
  }
  if (sync && fsync(fd) != 0) std::abort();
  close(fd);
}

// A valid patch file of about `size` bytes: one entry whose delta stream is
// noise (an append in quick mode only checks the container).
bytes large_patch_file(size_t size) {
  bytes b(size);
  std::mt19937 rng(5);
  for (size_t i = 0; i + 4 <= size; i += 4) put_be32(b.data() + i, rng());
  put_be32(b.data(), patch_magic);
  put_be32(b.data() + 8, 1);
  put_be32(b.data() + 12, uint32_t(size - header_size - 4));
  put_be32(b.data() + 16, 7);  // filesize of an old file no run here has
  put_be32(b.data() + 28, 3);
  put_be32(b.data() + 4, crc_memory(b.data() + 8, size - 8));
  return b;
}

double run_seconds(const std::string& program, const std::string& dir) {
  std::fflush(stdout);
  const auto t0 = clock_type::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0 || !std::freopen("/dev/null", "w", stdout)) _exit(127);
    execl(program.c_str(), program.c_str(), "old", "new", "patch", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed in %s (status %d)\n", program.c_str(), dir.c_str(), status);
    std::exit(1);
  }
  return seconds_since(t0);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::string bin = argc > 1 ? argv[1] : "build/release";
  const std::string other = argc > 2 ? argv[2] : "";
  const size_t mib = argc > 3 ? size_t(std::atol(argv[3])) : 256;

  char tmpl[] = "/tmp/replace_bench.XXXXXX";
  const char* dir_c = mkdtemp(tmpl);
  if (!dir_c) return 1;
  const std::string dir = dir_c;
  const bytes patch = large_patch_file(mib << 20);
  bytes old_data(100000), new_data;
  std::mt19937 rng(9);
  for (uint8_t& c : old_data) c = uint8_t(rng() % 64 + 32);
  new_data = old_data;
  for (size_t i = 0; i < new_data.size(); i += 5000) new_data[i] ^= 1;
  write_file(dir + "/old", old_data, false);
  write_file(dir + "/new", new_data, false);

  // The runs start in the temporary folder.
  auto program_in = [](const std::string& folder) {
    char* real = realpath((folder + "/morlaxen").c_str(), nullptr);
    if (!real) std::exit(1);
    std::string p = real;
    std::free(real);
    return p;
  };
  std::vector<std::string> programs = {program_in(bin)};
  if (!other.empty()) programs.push_back(program_in(other));
  std::vector<std::vector<double>> times(programs.size());
  std::vector<double> plain_write;
  for (int round = 0; round < 5; ++round) {
    for (size_t p = 0; p < programs.size(); ++p) {
      write_file(dir + "/patch", patch, true);
      times[p].push_back(run_seconds(programs[p], dir));
    }
    const auto t0 = clock_type::now();
    write_file(dir + "/copy", patch, true);
    plain_write.push_back(seconds_since(t0));
    unlink((dir + "/copy").c_str());
  }
  const double run = median(times[0]);
  const double write_once = median(plain_write);
  std::printf("appending a 100 KB pair to a %zu MiB patch file (quick mode), medians of 5:\n", mib);
  std::printf("  run of %s: %.3f s\n", programs[0].c_str(), run);
  std::printf("  writing and syncing %zu MiB once: %.3f s = %.2f of that run\n", mib, write_once,
              write_once / run);
  if (programs.size() > 1) {
    const double base = median(times[1]);
    std::printf("  run of %s: %.3f s; ratio %.2f\n", programs[1].c_str(), base, run / base);
  }
  unlink((dir + "/old").c_str());
  unlink((dir + "/new").c_str());
  unlink((dir + "/patch").c_str());
  rmdir(dir.c_str());
  return 0;
}
