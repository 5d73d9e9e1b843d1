#pragma once
// One subject of the simulated host: the registry, the file tree, the
// processes... Each area keeps what a test describes (filled by the test's
// builders, saved to and loaded from a host description) apart from the
// run-time state its API bodies change (never saved, only reset).

#include <boost/property_tree/ptree_fwd.hpp>

namespace zelvor {
namespace platform {
namespace sim {

class Area {
public:
    virtual ~Area();
    // The area's section in a host description; "" for an area that has
    // nothing to describe (its state is run-time only).
    virtual const char* section() const = 0;
    // An empty description and a fresh state.
    virtual void reset() = 0;
    virtual void save(boost::property_tree::ptree& out) const;
    // Over a reset area.
    virtual void load(const boost::property_tree::ptree& in);
};

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
