// Windows console control events are not handled yet.
#include "Drosk.hpp"
#include "NotImplemented.hpp"

namespace zelvor {
namespace dsk {

void install_kill_handlers() {
    common::not_implemented_on_this_platform("Handling kill requests");
}

}  // namespace dsk
}  // namespace zelvor
