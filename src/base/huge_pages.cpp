/*
 * Rounds a block inward to 2 MiB boundaries and passes that range to madvise, whose result is
 * ignored because it is only a hint.
 */
#include "base/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

void advise_huge_pages(void* p, size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t huge = uintptr_t(2) << 20;
  // From 4 MiB on, at least one whole aligned page lies inside, wherever p falls.
  if (bytes < 2 * huge) return;
  const uintptr_t from = (uintptr_t(p) + huge - 1) & ~(huge - 1);
  const uintptr_t to = (uintptr_t(p) + bytes) & ~(huge - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}
