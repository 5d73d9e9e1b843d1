/*
 * Hands out one shared wall clock, built on the first call and kept until the program ends.
 */
#include "Clock.hpp"

namespace zelvor {
namespace common {

namespace {
class SystemClock : public Clock {
public:
    std::time_t now() const override { return std::time(nullptr); }
};
}  // namespace

Clock::Ptr Clock::system() {
    static const Ptr instance(new SystemClock);
    return instance;
}

}  // namespace common
}  // namespace zelvor
