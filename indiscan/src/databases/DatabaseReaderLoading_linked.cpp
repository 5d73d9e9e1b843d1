#include "databases/DatabaseReaders.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

// These flavours' programs link the readers in, and they install themselves
// before main: there is nothing to load.
void loadDatabaseReaders() {
    throw common::Exception("The database readers are not linked into this program");
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
