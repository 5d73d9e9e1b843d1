// The Windows delivery of capture files is not built yet.
#include "NotImplemented.hpp"
#include "RedirectTarget.hpp"

namespace zelvor {
namespace dsk {

void deliver_capture(const boost::filesystem::path&, const boost::filesystem::path&,
                     const std::function<bool()>&) {
    common::not_implemented_on_this_platform("Delivering capture files");
}

}  // namespace dsk
}  // namespace zelvor
