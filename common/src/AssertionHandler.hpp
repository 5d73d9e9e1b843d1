#pragma once

#include <boost/assert.hpp>

namespace zelvor {
namespace common {

// The status with which a program ends after a failed internal assertion.
// Each program sets its own at start-up (1 unless set).
void setAssertionExitStatus(int status);
int assertionExitStatus();

}  // namespace common
}  // namespace zelvor
