/*
 * Checks that the three containers start empty and that a vector outlives the pointer that first
 * held it.
 */
#include <gtest/gtest.h>

#include <string>

#include "Containers.hpp"

using namespace zelvor::common;

TEST(Containers, StartEmpty) {
    EXPECT_TRUE(Vector<std::string>().empty());
    EXPECT_TRUE((Dictionary<std::string, int>().empty()));
    EXPECT_TRUE(Set<std::string>().empty());
}

TEST(Containers, SharedVectorLivesWhileAnyHolderKeepsIt) {
    Vector<int>::Ptr first(new Vector<int>);
    first->push_back(7);
    Vector<int>::Ptr second = first;
    first.reset();
    ASSERT_EQ(1u, second->size());
    EXPECT_EQ(7, second->at(0));
    EXPECT_EQ(1, second.use_count());
}
