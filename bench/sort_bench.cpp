// The suffix sort of real files alone, on one thread and with a crew of
// each size given, in turns (medians of the runs): the time of each crew
// as a ratio of the one-thread sort's, and whether the arrays are the same.
//
//     sort_bench FILE... [--runs N] [--threads 1,4,15]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "match/sort_crew.h"
#include "match/suffix_array.h"

namespace {

std::vector<uint8_t> read_file(const char* path) {
  std::vector<uint8_t> data;
  FILE* f = std::fopen(path, "rb");
  if (!f) return data;
  uint8_t buffer[1 << 16];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0)
    data.insert(data.end(), buffer, buffer + got);
  std::fclose(f);
  return data;
}

double sort_once(const std::vector<uint8_t>& data, int threads, std::vector<int32_t>& sa) {
  std::vector<uint8_t> workspace(suffix_workspace_size(int32_t(data.size())));
  suffix_sort_options options;
  options.threads = threads;
  const auto t0 = std::chrono::steady_clock::now();
  build_suffix_array(data.data(), int32_t(data.size()), sa.data(), workspace.data(),
                     workspace.size(), nullptr, options);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  std::vector<int> crews = {1, 2, 4, 8, crew_cores()};
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--threads") && i + 1 < argc) {
      crews.clear();
      for (char* p = argv[++i]; *p;) {
        crews.push_back(int(std::strtol(p, &p, 10)));
        if (*p == ',') ++p;
      }
    } else {
      files.push_back(argv[i]);
    }
  }
  // The one-thread sort first in every turn: the others are compared with it.
  crews.erase(std::remove(crews.begin(), crews.end(), 1), crews.end());
  crews.insert(crews.begin(), 1);
  for (const char* path : files) {
    const std::vector<uint8_t> data = read_file(path);
    if (data.empty()) {
      std::fprintf(stderr, "%s: cannot read or empty\n", path);
      continue;
    }
    std::vector<int32_t> alone(data.size()), sa(data.size());
    std::vector<std::vector<double>> times(crews.size());
    bool same = true;
    for (int r = 0; r < runs; ++r)
      for (size_t c = 0; c < crews.size(); ++c) {
        times[c].push_back(sort_once(data, crews[c], crews[c] == 1 ? alone : sa));
        if (crews[c] != 1 && r == 0) same = same && sa == alone;
      }
    const double base = median(times[0]);
    std::printf("%s (%zu bytes): one thread %.3f s (%.1f ns/byte)", path, data.size(), base,
                base * 1e9 / double(data.size()));
    for (size_t c = 0; c < crews.size(); ++c)
      if (crews[c] != 1) std::printf(", %d: %.2f", crews[c], median(times[c]) / base);
    std::printf("%s\n", same ? "" : "  ARRAYS DIFFER");
  }
  return 0;
}
