// Throughput of the CRC: each way crc_update can take (the table, the
// carry-less multiply where the processor has it) against the bit-serial
// definition, and crc_file through an io_buffer of the usual size.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "morlaxen/run_state.h"
#include "patchfile/crc.h"
#include "support/reference_crc.h"

// Times several ways of computing a CRC over one pseudo-random buffer and prints each rate beside
// the value obtained. main fills 64 MB once and hands measure a lambda per method. The bit-serial
// one gets just the first 4 MB, and crc_memory repeats those bytes so that the two values can be
// compared.
template <typename F>
static void measure(const char* what, size_t bytes, F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  uint32_t crc = f();
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Rates use decimal megabytes: 64 << 20 bytes in 0.1 s print as 671.1.
  std::printf("%-22s %8.1f MB/s  (crc %08lx)\n", what, double(bytes) / s / 1e6,
              static_cast<unsigned long>(crc));
}

int main() {
  const size_t big = size_t(64) << 20, small = size_t(4) << 20;
  std::vector<uint8_t> data(big);
  std::mt19937 rng(1);
  for (uint8_t& b : data) b = uint8_t(rng());

  measure("bit-serial", small, [&] { return reference_crc(data.data(), small); });
  measure("crc_memory, same 4 MB", small, [&] { return crc_memory(data.data(), small); });
  measure("table", big,
          [&] { return crc_finish(crc_update_by(crc_path::table, 0, data.data(), big)); });
  if (crc_path_runs(crc_path::clmul))
    measure("carry-less multiply", big,
            [&] { return crc_finish(crc_update_by(crc_path::clmul, 0, data.data(), big)); });
  measure("crc_memory", big, [&] { return crc_memory(data.data(), big); });

  FILE* f = std::tmpfile();
  if (!f || std::fwrite(data.data(), 1, big, f) != big) return 1;
  std::vector<uint8_t> io_buffer(409600);
  // Writing left the position at the end, and a stream needs repositioning between writing and
  // reading.
  std::rewind(f);
  measure("crc_file, 409600 buf", big, [&] {
    uint32_t crc = 0;
    crc_file(f, io_buffer.data(), uint32_t(io_buffer.size()), crc);
    return crc;
  });
  std::fclose(f);
  return 0;
}
