// Slabs from the heap: large pages need a privilege the agent does not ask for.
#include <new>

#include "SlabPool.hpp"

namespace zelvor {
namespace common {

void* allocate_slab(bool /*hugePages*/) {
    return ::operator new(SlabPool::kSlabBytes, std::align_val_t(SlabPool::kSlabBytes));
}

void advise_huge_pages(const void*, std::size_t) {}

}  // namespace common
}  // namespace zelvor
