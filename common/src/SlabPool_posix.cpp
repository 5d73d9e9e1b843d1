// Slabs from anonymous mappings, aligned to their size so that each can be
// one huge page where the system offers them.
#include <sys/mman.h>

#include <cstdint>
#include <new>

#include "SlabPool.hpp"

namespace zelvor {
namespace common {

void* allocate_slab(bool hugePages) {
    const std::size_t size = SlabPool::kSlabBytes;
    // Twice the size, then the unaligned ends are given back.
    void* const mapped =
        ::mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        throw std::bad_alloc();
    }
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + size - 1) / size * size;
    if (aligned > start) {
        ::munmap(mapped, aligned - start);
    }
    const std::uintptr_t tail = start + 2 * size - (aligned + size);
    if (tail > 0) {
        ::munmap(reinterpret_cast<void*>(aligned + size), tail);
    }
    void* const slab = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
    // Only advice: without huge pages the slab is ordinary memory.
    if (hugePages) {
        ::madvise(slab, size, MADV_HUGEPAGE);
    }
#else
    (void)hugePages;
#endif
    return slab;
}

#ifdef MADV_HUGEPAGE
namespace {

// Linux's synchronous collapse into huge pages (since 6.1), which this C
// library's headers may not name yet.
#ifdef MADV_COLLAPSE
const int kCollapse = MADV_COLLAPSE;
#else
const int kCollapse = 25;
#endif

}  // namespace
#endif

void advise_huge_pages(const void* start, std::size_t size) {
#ifdef MADV_HUGEPAGE
    // Outwards at both ends: a large allocation's own mapping begins on a
    // huge page's boundary a few words before the buffer, and one sized by
    // huge_page_capacity ends a few words after it. Advice reaching over
    // other memory of this process only lets that have huge pages too.
    const std::uintptr_t huge = SlabPool::kSlabBytes;
    if (size < huge) {
        return;  // a small buffer shares its huge page with the heap around it
    }
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(start) / huge * huge;
    const std::uintptr_t end =
        (reinterpret_cast<std::uintptr_t>(start) + size + huge - 1) / huge * huge;
    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    // The allocator has already written its header in the first stretch,
    // which so far holds one ordinary page and would go on in ordinary ones:
    // made one huge page now. Kernels without this refuse it.
    ::madvise(reinterpret_cast<void*>(begin), huge, kCollapse);
#else
    (void)start;
    (void)size;
#endif
}

}  // namespace common
}  // namespace zelvor
