#include <boost/make_shared.hpp>

#include "databases/DatabaseReaders.hpp"
#include "databases/ZelvorFileIndexDb.hpp"
#include "databases/ZelvorTraceDb.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

namespace {

FileIndexReader::Ptr openFileIndexDb(const boost::filesystem::path& path) {
    return boost::make_shared<ZelvorFileIndexDb>(path);
}

TraceReader::Ptr openTraceDb(const boost::filesystem::path& path) {
    return boost::make_shared<ZelvorTraceDb>(path);
}

const DatabaseReaderOpeners kOpeners = {openFileIndexDb, openTraceDb};

// Installed as the program starts where the readers are linked in, and as
// the module loads where they are loaded.
[[maybe_unused]] const bool kInstalled = (installDatabaseReaders(&kOpeners), true);

}  // namespace

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
