#pragma once

#include <atomic>
#include <cstddef>
#include <limits>
#include <mutex>
#include <new>
#include <thread>

namespace zelvor {
namespace common {

// Fixed-size slots carved from large slabs, for objects made by the ten
// thousand (the open files of every process, say). One slab serves thousands
// of objects without a header each, and where the system has huge pages the
// slab asks for them, so a large set costs a few page faults instead of one
// per 4 KiB. A pool's first slab, unless one was made ready, asks for no huge
// page: a run that makes a handful of objects then touches a page or two,
// not a cleared 2 MiB. Freed slots are reused by the next allocation; slabs
// are kept until the process ends, so a pool holds as much as its largest
// set did.
//
// Builds with AddressSanitizer give every slot an allocation of its own by
// default, so that use after free is still caught.
class SlabPool {
public:
    static const std::size_t kSlabBytes = std::size_t(2) << 20;
    // False in AddressSanitizer builds, where every slot is an allocation.
    static const bool kSlabsByDefault;

    explicit SlabPool(std::size_t slotSize, bool fromSlabs = kSlabsByDefault);
    SlabPool(const SlabPool&) = delete;
    SlabPool& operator=(const SlabPool&) = delete;

    void* allocate();
    void deallocate(void* slot) noexcept;

    std::size_t slotSize() const { return _slotSize; }
    // How many slabs were taken from the system so far.
    std::size_t slabs() const;

    // The pool of one slot size, made on first use and kept for the life of
    // the process (objects may be freed during static destruction).
    template <std::size_t Size>
    static SlabPool& forSize() {
        static SlabPool* const pool = new SlabPool(Size);
        return *pool;
    }

private:
    struct FreeSlot {
        FreeSlot* next;
    };

    const std::size_t _slotSize;
    const bool _fromSlabs;
    mutable std::mutex _mutex;
    FreeSlot* _free = nullptr;
    char* _next = nullptr;  // the unused rest of the newest slab
    char* _end = nullptr;
    std::size_t _slabs = 0;
};

// Slabs taken from the system and touched on a thread of their own while the
// program waits for something else (a tool listing every open file, say), so
// that the set made afterwards finds its memory ready instead of waiting for
// the system to clear it page by page. Every pool takes a ready slab before it
// asks the system for a new one; slabs made ready and never taken are kept
// until the process ends, as every slab is.
class SlabPreparation {
public:
    // Starts making ready enough slabs for `bytes` bytes of slots, less those
    // already ready; nothing when the pools do not use slabs.
    explicit SlabPreparation(std::size_t bytes, bool forSlabs = SlabPool::kSlabsByDefault);
    // Stops after the slab at hand and waits for the thread.
    ~SlabPreparation();
    SlabPreparation(const SlabPreparation&) = delete;
    SlabPreparation& operator=(const SlabPreparation&) = delete;

    // How many slabs are ready and not yet taken, in the whole process.
    static std::size_t readySlabs();

private:
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

// Asks for huge pages behind the 2 MiB-aligned stretches that a large buffer
// about to be filled (a tool's output, a result file's text) ends within,
// the one it begins in included, so that filling it takes a few page faults
// instead of one per 4 KiB. Only advice: the buffer works the same without.
void advise_huge_pages(const void* start, std::size_t size);

// The capacity to reserve for a buffer of about `bytes` that will be filled:
// from one huge page on, the allocation is made whole huge pages (less room
// for the allocator's own words), so that the system can back all of it with
// huge pages, its ends too. Smaller sizes are returned as they are.
std::size_t huge_page_capacity(std::size_t bytes);

// One slab of SlabPool::kSlabBytes bytes, aligned to its size, for the life of
// the process; raises std::bad_alloc when the system has no memory left.
// `hugePages` asks for huge pages behind it where the system has them: the
// whole slab is then cleared at the first touch, which only pays when it
// will fill.
void* allocate_slab(bool hugePages = true);

// A standard allocator over the slab pools, for boost::allocate_shared: single
// objects come from the pool of their size, anything else from the heap.
template <class T>
class SlabAllocator {
public:
    typedef T value_type;

    SlabAllocator() noexcept = default;
    template <class U>
    SlabAllocator(const SlabAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n == 1) {
            return static_cast<T*>(SlabPool::forSize<slotSize()>().allocate());
        }
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }

    void deallocate(T* p, std::size_t n) noexcept {
        if (n == 1) {
            SlabPool::forSize<slotSize()>().deallocate(p);
        } else {
            ::operator delete(p);
        }
    }

    template <class U>
    bool operator==(const SlabAllocator<U>&) const noexcept {
        return true;
    }
    template <class U>
    bool operator!=(const SlabAllocator<U>&) const noexcept {
        return false;
    }

private:
    static_assert(alignof(T) <= alignof(std::max_align_t), "over-aligned objects need their own");
    // Rounded up to the largest fundamental alignment, so every slot is aligned.
    static constexpr std::size_t slotSize() {
        return (sizeof(T) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
               alignof(std::max_align_t);
    }
};

}  // namespace common
}  // namespace zelvor
