// The Windows lock of capture files is not built yet.
#include "CaptureFileLock.hpp"
#include "NotImplemented.hpp"

namespace zelvor {
namespace dsk {

CaptureFileLock::CaptureFileLock(const std::string&, Mode, std::chrono::milliseconds)
    : _descriptor(-1), _held(false) {
    common::not_implemented_on_this_platform("Locking capture files");
}

CaptureFileLock::~CaptureFileLock() = default;

}  // namespace dsk
}  // namespace zelvor
