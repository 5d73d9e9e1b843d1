#include "SlabPool.hpp"

#include <algorithm>
#include <boost/assert.hpp>

namespace zelvor {
namespace common {

#if ZELVOR_ADDRESS_SANITIZER
const bool SlabPool::kSlabsByDefault = false;
#else
const bool SlabPool::kSlabsByDefault = true;
#endif

SlabPool::SlabPool(std::size_t slotSize, bool fromSlabs)
    : _slotSize((std::max(slotSize, sizeof(FreeSlot)) + alignof(std::max_align_t) - 1) /
                alignof(std::max_align_t) * alignof(std::max_align_t)),
      _fromSlabs(fromSlabs) {
    BOOST_ASSERT(_slotSize <= kSlabBytes);
}

void* SlabPool::allocate() {
    if (!_fromSlabs) {
        return ::operator new(_slotSize);
    }
    const std::lock_guard<std::mutex> hold(_mutex);
    if (_free) {
        FreeSlot* const slot = _free;
        _free = slot->next;
        return slot;
    }
    if (static_cast<std::size_t>(_end - _next) < _slotSize) {
        _next = static_cast<char*>(allocate_slab());
        _end = _next + kSlabBytes;
        ++_slabs;
    }
    void* const slot = _next;
    _next += _slotSize;
    return slot;
}

void SlabPool::deallocate(void* slot) noexcept {
    if (!slot) {
        return;
    }
    if (!_fromSlabs) {
        ::operator delete(slot);
        return;
    }
    const std::lock_guard<std::mutex> hold(_mutex);
    FreeSlot* const freed = static_cast<FreeSlot*>(slot);
    freed->next = _free;
    _free = freed;
}

std::size_t SlabPool::slabs() const {
    const std::lock_guard<std::mutex> hold(_mutex);
    return _slabs;
}

}  // namespace common
}  // namespace zelvor
