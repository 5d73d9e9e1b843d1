#include "SlabPool.hpp"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

using zelvor::common::SlabAllocator;
using zelvor::common::SlabPool;
using zelvor::common::SlabPreparation;

namespace {

// Slots are carved from slabs, never overlap, keep the fundamental
// alignment, and come back for reuse before another slab is taken.
TEST(SlabPool, CarvesAlignedSlotsAndReusesFreedOnes) {
    SlabPool pool(100, /*fromSlabs=*/true);
    ASSERT_EQ(112u, pool.slotSize());
    const std::size_t perSlab = SlabPool::kSlabBytes / pool.slotSize();

    std::vector<char*> slots;
    for (std::size_t i = 0; i < perSlab + 1; ++i) {
        char* const slot = static_cast<char*>(pool.allocate());
        ASSERT_EQ(0u, reinterpret_cast<std::uintptr_t>(slot) % alignof(std::max_align_t));
        slot[0] = 'a';
        slot[pool.slotSize() - 1] = 'z';  // the whole slot is ours
        slots.push_back(slot);
    }
    EXPECT_EQ(2u, pool.slabs());
    std::set<char*> sorted(slots.begin(), slots.end());
    ASSERT_EQ(slots.size(), sorted.size());
    for (auto it = sorted.begin(); std::next(it) != sorted.end(); ++it) {
        EXPECT_GE(static_cast<std::size_t>(*std::next(it) - *it), pool.slotSize());
    }

    pool.deallocate(slots[7]);
    pool.deallocate(slots[3]);
    EXPECT_EQ(slots[3], pool.allocate());
    EXPECT_EQ(slots[7], pool.allocate());
    EXPECT_EQ(2u, pool.slabs());
    pool.deallocate(nullptr);
}

// A slab is aligned to its size, so that it can be one huge page.
TEST(SlabPool, SlabsAreAlignedToTheirSize) {
    for (int i = 0; i < 3; ++i) {
        void* const slab = zelvor::common::allocate_slab();
        EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(slab) % SlabPool::kSlabBytes);
        static_cast<char*>(slab)[SlabPool::kSlabBytes - 1] = 1;
    }
}

// Whether the system was asked for huge pages behind an address: the
// "hg" flag of the mapping that holds it. False where there is no such list.
bool advisedHuge(const void* address) {
    std::ifstream maps("/proc/self/smaps");
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(address);
    bool inside = false;
    for (std::string line; std::getline(maps, line);) {
        unsigned long long begin = 0, end = 0;
        char dash = 0;
        if (std::sscanf(line.c_str(), "%llx%c%llx", &begin, &dash, &end) == 3 && dash == '-') {
            inside = begin <= at && at < end;
        } else if (inside && line.compare(0, 8, "VmFlags:") == 0) {
            return (line + " ").find(" hg ") != std::string::npos;
        }
    }
    return false;
}

// A pool's first slab comes without huge pages, so that a run making a few
// objects touches a page or two; the next slabs ask for them.
TEST(SlabPool, OnlyTheFirstSlabGoesWithoutHugePages) {
    if (!advisedHuge(zelvor::common::allocate_slab(true))) {
        GTEST_SKIP() << "this system shows no huge-page advice";
    }
    SlabPool pool(SlabPool::kSlabBytes / 2, /*fromSlabs=*/true);
    void* const first = pool.allocate();
    pool.allocate();
    void* const second = pool.allocate();
    ASSERT_EQ(2u, pool.slabs());
    EXPECT_FALSE(advisedHuge(first));
    EXPECT_TRUE(advisedHuge(second));
}

// Large buffers are reserved as whole huge pages, less the allocator's room;
// small ones as asked.
TEST(SlabPool, LargeBufferCapacitiesFillWholeHugePages) {
    const std::size_t huge = SlabPool::kSlabBytes;
    for (const std::size_t bytes : {std::size_t(0), std::size_t(1000), huge - 1}) {
        EXPECT_EQ(bytes, zelvor::common::huge_page_capacity(bytes)) << bytes;
    }
    for (const std::size_t bytes : {huge, huge + 1, 3 * huge - 4096, 3 * huge - 4095, 5 * huge}) {
        const std::size_t capacity = zelvor::common::huge_page_capacity(bytes);
        EXPECT_GE(capacity, bytes);
        EXPECT_LT(capacity, bytes + huge);
        EXPECT_EQ(0u, (capacity + 4096) % huge) << bytes;
    }
}

// Shared objects made through the allocator live and die as any other.
TEST(SlabPool, AllocatorServesSharedObjects) {
    std::vector<boost::shared_ptr<std::string>> strings;
    for (int i = 0; i < 1000; ++i) {
        strings.push_back(boost::allocate_shared<std::string>(SlabAllocator<std::string>(),
                                                              std::to_string(i) + " held"));
    }
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(std::to_string(i) + " held", *strings[static_cast<std::size_t>(i)]);
    }
    const boost::weak_ptr<std::string> gone = strings.front();
    strings.clear();
    EXPECT_TRUE(gone.expired());
}

// Slabs made ready on the preparation's thread are the next ones a pool takes.
TEST(SlabPreparation, ReadySlabsServeThePoolsFirst) {
    {
        const SlabPreparation preparation(3 * SlabPool::kSlabBytes, /*forSlabs=*/true);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (SlabPreparation::readySlabs() < 3 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    const std::size_t ready = SlabPreparation::readySlabs();
    ASSERT_GE(ready, 3u);

    SlabPool pool(100, /*fromSlabs=*/true);
    char* const slot = static_cast<char*>(pool.allocate());
    EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(slot) % SlabPool::kSlabBytes);
    slot[SlabPool::kSlabBytes - 1] = 1;  // the whole slab is there
    EXPECT_EQ(1u, pool.slabs());
    EXPECT_EQ(ready - 1, SlabPreparation::readySlabs());
}

// A preparation ends with its owner, however much it was asked for; and
// without slabs in use it prepares nothing.
TEST(SlabPreparation, EndsWithItsOwnerAndIsIdleWithoutSlabs) {
    const std::size_t before = SlabPreparation::readySlabs();
    { const SlabPreparation idle(64 * SlabPool::kSlabBytes, /*forSlabs=*/false); }
    EXPECT_EQ(before, SlabPreparation::readySlabs());

    // A terabyte would take the machine's memory: its end must stop it.
    { const SlabPreparation huge(std::size_t(1) << 40, /*forSlabs=*/true); }
    EXPECT_LT(SlabPreparation::readySlabs(), before + 1000);
}

}  // namespace
