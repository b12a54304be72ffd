#include "morlaxen/auto_passes.h"

void print_pass_line(const run_settings& settings, const auto_pass& pass, int count) {
  if (settings.deep)
    std::printf("\r\x1b[1A\x1b[K Pass %2d of %2d\n", 3 * (pass.mode - 1) + pass.vary + 2, count);
  else
    std::printf("\r\x1b[1A\x1b[K Pass %d of %d\n", pass.mode, count);
}

void print_pass_size(int32_t patchsize) {
  std::printf("\r\x1b[1A\x1b[14C%8ld\n\n", long(patchsize));
}

void print_identical_files() { std::puts("\x1b[1A Oldfile and newfile are identical.\n"); }

void print_best_pass(const pass_record& best) {
  std::printf("\x1b[1A Best result with MODE %ld VARY %d.\n\n", long(best.type), int(best.vary));
}
