#pragma once

#include "Clock.hpp"

namespace zelvor {
namespace testing {

// A clock that stands still until the test moves it.
class ManualClock : public common::Clock {
public:
    explicit ManualClock(std::time_t start) : _now(start) {}
    std::time_t now() const override { return _now; }
    void set(std::time_t now) { _now = now; }
    void advance(long seconds) { _now += seconds; }

private:
    std::time_t _now;
};

}  // namespace testing
}  // namespace zelvor
