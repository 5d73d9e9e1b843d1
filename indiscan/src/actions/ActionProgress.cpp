#include "actions/ActionProgress.hpp"

#include "Exception.hpp"
#include "FileLock.hpp"

namespace zelvor {
namespace indiscan {
namespace action {

ActionProgress::ActionProgress(const std::string& file, bool)
    : _file(file), _results(new Lines), _complete(false), _pid(0) {
    throw common::Exception("not built yet");
}

ActionProgress::~ActionProgress() = default;

void ActionProgress::resultsIs(const Lines::Ptr& lines) {
    _results = lines;
}
void ActionProgress::setCurrentPid() {
    _pid = currentProcessId();
}
void ActionProgress::fail(const std::string&) {
    throw common::Exception("not built yet");
}
void ActionProgress::write() {
    throw common::Exception("not built yet");
}
void ActionProgress::emitTo(std::ostream&) const {
    throw common::Exception("not built yet");
}

}  // namespace action
}  // namespace indiscan
}  // namespace zelvor
