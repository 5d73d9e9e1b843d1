#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/unordered_map.hpp>
#include <boost/unordered_set.hpp>
#include <vector>

namespace zelvor {
namespace common {

// The sequence, hash map and hash set used everywhere; held by shared pointer.
// No output order may depend on the hash order of Dictionary or Set.
template <typename T>
class Vector : public std::vector<T> {
public:
    typedef boost::shared_ptr<Vector<T> > Ptr;
    Vector() = default;
    ~Vector() = default;
};

template <typename K, typename V>
class Dictionary : public boost::unordered_map<K, V> {
public:
    typedef boost::shared_ptr<Dictionary<K, V> > Ptr;
    Dictionary() = default;
    ~Dictionary() = default;
};

template <typename T>
class Set : public boost::unordered_set<T> {
public:
    typedef boost::shared_ptr<Set<T> > Ptr;
    Set() = default;
    ~Set() = default;
};

}  // namespace common
}  // namespace zelvor
