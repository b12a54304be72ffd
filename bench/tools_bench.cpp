// Whole runs of the built programs on the generated pairs: AUTO and AUTO DEEP
// as a ratio to one MODE 1 run, and Quorin's rebuild beside a plain copy of
// the new file (cp). Ratios are taken within one run of this program, since
// the machines are shared.
//   tools_bench [folder of morlaxen and quorin, default build/release]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_pairs.h"

namespace {

void write_file(const std::string& path, const bench::bytes& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size()) std::abort();
  std::fclose(f);
}

// Wall time of one run of `args` in `dir`, its output dropped.
double run_seconds(const std::vector<std::string>& args, const std::string& dir) {
  // The child's freopen would write out whatever the parent still buffers.
  std::fflush(stdout);
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0 || !std::freopen("/dev/null", "w", stdout)) _exit(127);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "failed: %s\n", args[0].c_str());
    std::exit(1);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Median of `runs` runs; `before` runs ahead of each (e.g. removing the output).
double median_seconds(const std::vector<std::string>& args, const std::string& dir, int runs,
                      const std::string& remove_first) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    if (!remove_first.empty()) std::remove((dir + "/" + remove_first).c_str());
    t.push_back(run_seconds(args, dir));
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::string bin = argc > 1 ? argv[1] : "build/release";
  if (bin[0] != '/') bin = std::string(std::getenv("PWD") ? std::getenv("PWD") : ".") + "/" + bin;
  const std::string morlaxen = bin + "/morlaxen", quorin = bin + "/quorin";
  char tmpl[] = "/tmp/morlaxen-bench-XXXXXX";
  const std::string dir = mkdtemp(tmpl);

  for (const bench::pair& p : bench::generated_pairs()) {
    write_file(dir + "/old", p.old_data);
    write_file(dir + "/new", p.new_data);
    const double mb = double(p.new_data.size()) / 1e6;
    std::printf("%s (%.1f MB)\n", p.name, mb);

    const double mode1 =
        median_seconds({morlaxen, "old", "new", "patch", "MODE", "1"}, dir, 3, "patch");
    const double automode =
        median_seconds({morlaxen, "old", "new", "patch", "AUTO"}, dir, 1, "patch");
    const double deep =
        median_seconds({morlaxen, "old", "new", "patch", "AUTO", "DEEP"}, dir, 1, "patch");
    std::printf("  MODE 1      %7.2f s   1.00\n", mode1);
    std::printf("  AUTO        %7.2f s  %5.2f x MODE 1\n", automode, automode / mode1);
    std::printf("  AUTO DEEP   %7.2f s  %5.2f x MODE 1\n", deep, deep / mode1);

    const double apply = median_seconds({quorin, "old", "rebuilt", "patch"}, dir, 5, "rebuilt");
    const double copy = median_seconds({"cp", "new", "copy"}, dir, 5, "copy");
    std::printf("  quorin      %7.3f s  %7.1f MB/s   %5.2f x cp (%.3f s)\n", apply, mb / apply,
                apply / copy, copy);
  }
  return std::system(("rm -rf " + dir).c_str()) == 0 ? 0 : 1;
}
