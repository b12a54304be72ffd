// A hint that a large block of memory be backed by large pages: the
// processor then finds its addresses with fewer misses, and its first
// touch takes far fewer faults. Only the whole large pages inside the block
// are marked; nothing changes but the time (and nothing where the system
// has no such pages).
#pragma once
#include <cstddef>

void advise_huge_pages(void* p, size_t bytes);
