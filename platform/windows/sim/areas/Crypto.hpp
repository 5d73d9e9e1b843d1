#pragma once
// Crypto contexts, hashes and certificate stores a test plants for the code
// under test to release; counted like every handle. Nothing to describe.

#include "Area.hpp"
#include "zwin/crypto.h"

namespace zelvor {
namespace platform {
namespace sim {

class Crypto : public Area {
public:
    HCRYPTPROV provider();
    HCRYPTHASH hash();
    HCERTSTORE store();

    const char* section() const override { return ""; }
    void reset() override {}
};

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
