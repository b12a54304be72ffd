// What the processor offers to the scans and the CRC beyond the baseline of
// its architecture, asked once per process. Asking costs more than it seems
// (under a hypervisor each question traps, some 10 microseconds), so only
// the three questions these features need are asked, on first use.
#pragma once

struct processor_features {
  bool ssse3 = false;
  bool pclmul = false;  // carry-less multiply
  bool avx2 = false;    // with the operating system saving its registers
};

const processor_features& this_processor();
