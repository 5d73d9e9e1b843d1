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

void advise_huge_pages(const void* start, std::size_t size) {
#ifdef MADV_HUGEPAGE
    const std::uintptr_t huge = SlabPool::kSlabBytes;
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(start) + huge - 1) / huge * huge;
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(start) + size) / huge * huge;
    if (end > begin) {
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
#else
    (void)start;
    (void)size;
#endif
}

}  // namespace common
}  // namespace zelvor
