#include "Area.hpp"

namespace zelvor {
namespace platform {
namespace sim {

Area::~Area() = default;

void Area::save(boost::property_tree::ptree& /*out*/) const {}

void Area::load(const boost::property_tree::ptree& /*in*/) {}

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
