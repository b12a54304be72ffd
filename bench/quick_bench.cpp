// Quick mode's throughput on a generated 50 MB pair (the new file is the old
// one with scattered small edits), or on a pair of real files, next to the
// time it takes merely to read both files from disk in the same run. The
// coder runs `runs` times (default 1); the median is shown.
//   build/release/bench/quick_bench [megabytes]
//   build/release/bench/quick_bench OLD NEW [runs]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/seams.h"
#include "coder/coder.h"
#include "support/quiet_stdout.h"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

std::vector<uint8_t> make_old(size_t size, std::mt19937& rng) {
  // Text-like data: a small alphabet with some repeated phrases.
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = uint8_t('a' + rng() % 20);
  for (size_t i = 0; i + 64 < size; i += 1000 + rng() % 5000) {
    const size_t from = rng() % (size - 64);
    std::copy(data.begin() + long(from), data.begin() + long(from + 64), data.begin() + long(i));
  }
  return data;
}

// Every 20 to 200 KB one change: a few bytes replaced, inserted or removed.
std::vector<uint8_t> make_new(const std::vector<uint8_t>& old_data, std::mt19937& rng) {
  std::vector<uint8_t> out;
  out.reserve(old_data.size() + old_data.size() / 1000);
  size_t pos = 0;
  while (pos < old_data.size()) {
    const size_t keep = std::min(old_data.size() - pos, size_t(20000 + rng() % 180000));
    out.insert(out.end(), old_data.begin() + long(pos), old_data.begin() + long(pos + keep));
    pos += keep;
    const size_t n = 1 + rng() % 100;
    switch (rng() % 3) {
      case 0:  // replace
        for (size_t i = 0; i < n; ++i) out.push_back(uint8_t(rng()));
        pos += n;
        break;
      case 1:  // insert
        for (size_t i = 0; i < n; ++i) out.push_back(uint8_t(rng()));
        break;
      default:  // remove
        pos += n;
    }
  }
  return out;
}

bool write_whole(const std::string& path, const std::vector<uint8_t>& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return (std::fclose(f) == 0) && ok;
}

// Reads a file the way a run loads it: whole, into a buffer one byte longer.
uint8_t* read_whole(const std::string& path, int32_t& size) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return nullptr;
  std::fseek(f, 0, SEEK_END);
  size = int32_t(std::ftell(f));
  std::fseek(f, 0, SEEK_SET);
  auto* buf = static_cast<uint8_t*>(seam_malloc(size_t(size) + 1));
  if (buf && std::fread(buf, 1, size_t(size), f) != size_t(size)) {
    std::free(buf);
    buf = nullptr;
  }
  std::fclose(f);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  const bool real = argc >= 3;
  const int runs = real && argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
  std::string dir, old_path, new_path;
  if (real) {
    old_path = argv[1];
    new_path = argv[2];
  } else {
    const size_t megabytes = argc > 1 ? size_t(std::atol(argv[1])) : 50;
    std::mt19937 rng(2024);
    char dir_template[] = "/tmp/quick-bench-XXXXXX";
    if (!mkdtemp(dir_template)) return 1;
    dir = dir_template;
    old_path = dir + "/old";
    new_path = dir + "/new";
    const std::vector<uint8_t> old_data = make_old(megabytes << 20, rng);
    const std::vector<uint8_t> new_data = make_new(old_data, rng);
    if (!write_whole(old_path, old_data) || !write_whole(new_path, new_data)) return 1;
  }

  auto start = clock_type::now();
  pass_input in;
  in.old_data = read_whole(old_path, in.old_size);
  in.new_data = read_whole(new_path, in.new_size);
  const double read_time = seconds_since(start);
  if (!in.old_data || !in.new_data) return 1;

  std::vector<double> times;
  coder_result result;
  {
    quiet_stdout quiet;
    for (int r = 0; r < runs; ++r) {
      coding_pass pass;
      result = coder_result{};
      FILE* out = seam_tmpfile();
      if (!out) return 1;
      start = clock_type::now();
      code_quick(in, pass, result, out);
      std::fflush(out);
      times.push_back(seconds_since(start));
      std::fclose(out);
    }
  }
  std::sort(times.begin(), times.end());
  const double code_time = times[times.size() / 2];

  const double mb = double(in.new_size) / (1 << 20);
  std::printf("new file        %10.1f MB (old %.1f MB)\n", mb, double(in.old_size) / (1 << 20));
  std::printf("patch stream    %10ld bytes in %lu commands\n", long(result.patchsize - 20),
              (unsigned long)result.blocks);
  std::printf("read both files %10.3f s\n", read_time);
  std::printf("quick mode      %10.3f s  %8.1f MB/s\n", code_time, mb / code_time);
  std::printf("coding / reading %9.2f\n", code_time / read_time);

  std::free(const_cast<uint8_t*>(in.old_data));
  std::free(const_cast<uint8_t*>(in.new_data));
  if (!real) {
    std::remove(old_path.c_str());
    std::remove(new_path.c_str());
    rmdir(dir.c_str());
  }
  return 0;
}
