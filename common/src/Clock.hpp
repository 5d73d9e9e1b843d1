#pragma once

#include <boost/shared_ptr.hpp>
#include <ctime>

namespace zelvor {
namespace common {

// Source of "now" in whole seconds since the epoch. Everything that compares
// ages or deadlines reads it, so tests can hold time still.
class Clock {
public:
    typedef boost::shared_ptr<const Clock> Ptr;

    virtual ~Clock() = default;
    virtual std::time_t now() const = 0;

    // The wall clock.
    static Ptr system();
};

}  // namespace common
}  // namespace zelvor
