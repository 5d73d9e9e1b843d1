#include "SlabPool.hpp"

#include <algorithm>
#include <boost/assert.hpp>
#include <system_error>
#include <vector>

namespace zelvor {
namespace common {

#if ZELVOR_ADDRESS_SANITIZER
const bool SlabPool::kSlabsByDefault = false;
#else
const bool SlabPool::kSlabsByDefault = true;
#endif

namespace {

// Slabs made ready ahead of need, shared by every pool.
struct ReadySlabs {
    std::mutex mutex;
    std::vector<void*> slabs;
};

ReadySlabs& readyStock() {
    static ReadySlabs* const ready = new ReadySlabs;
    return *ready;
}

void* takeSlab(bool hugePages) {
    ReadySlabs& ready = readyStock();
    {
        const std::lock_guard<std::mutex> hold(ready.mutex);
        if (!ready.slabs.empty()) {
            void* const slab = ready.slabs.back();
            ready.slabs.pop_back();
            return slab;
        }
    }
    return allocate_slab(hugePages);
}

// One write per 4 KiB page makes the system provide every page of the slab
// now (one fault per huge page where it has them).
void touch(void* slab) {
    volatile char* const bytes = static_cast<volatile char*>(slab);
    for (std::size_t offset = 0; offset < SlabPool::kSlabBytes; offset += 4096) {
        bytes[offset] = 0;
    }
}

}  // namespace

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
        _next = static_cast<char*>(takeSlab(/*hugePages=*/_slabs > 0));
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

SlabPreparation::SlabPreparation(std::size_t bytes, bool forSlabs) {
    if (!forSlabs) {
        return;
    }
    const std::size_t wanted = (bytes + SlabPool::kSlabBytes - 1) / SlabPool::kSlabBytes;
    std::size_t ready;
    {
        ReadySlabs& shared = readyStock();
        const std::lock_guard<std::mutex> hold(shared.mutex);
        ready = shared.slabs.size();
        if (wanted <= ready) {
            return;
        }
        try {
            // So that the thread never needs memory to hand a slab over.
            shared.slabs.reserve(wanted);
        } catch (const std::bad_alloc&) {
            return;
        }
    }
    const auto prepare = [this, count = wanted - ready] {
        for (std::size_t i = 0; i < count && !_stop.load(std::memory_order_relaxed); ++i) {
            void* slab;
            try {
                slab = allocate_slab();
            } catch (const std::bad_alloc&) {
                return;  // only a head start: the pools ask again when they need it
            }
            touch(slab);
            ReadySlabs& shared = readyStock();
            const std::lock_guard<std::mutex> hold(shared.mutex);
            // Room was reserved, unless another preparation ran at the same time.
            try {
                shared.slabs.push_back(slab);
            } catch (const std::bad_alloc&) {
                return;
            }
        }
    };
    try {
        _thread = std::thread(prepare);
    } catch (const std::system_error&) {
        // No thread to spare: the pools take their slabs as they need them.
    }
}

SlabPreparation::~SlabPreparation() {
    _stop = true;
    if (_thread.joinable()) {
        _thread.join();
    }
}

std::size_t huge_page_capacity(std::size_t bytes) {
    // Covers the allocator's header and a string's terminating NUL, and
    // keeps the allocation within the whole pages.
    const std::size_t kAllocatorRoom = 4096;
    const std::size_t huge = SlabPool::kSlabBytes;
    if (bytes < huge) {
        return bytes;
    }
    return (bytes + kAllocatorRoom + huge - 1) / huge * huge - kAllocatorRoom;
}

std::size_t SlabPreparation::readySlabs() {
    ReadySlabs& ready = readyStock();
    const std::lock_guard<std::mutex> hold(ready.mutex);
    return ready.slabs.size();
}

}  // namespace common
}  // namespace zelvor
