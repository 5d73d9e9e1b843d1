#include "actions/ActionWork.hpp"

#include "Exception.hpp"

namespace zelvor {
namespace indiscan {
namespace action {

YaraTargetWork::YaraTargetWork() : _liveFiles(false) {}
YaraTargetWork::~YaraTargetWork() = default;
ActionWork::~ActionWork() = default;

ActionWorkFile::ActionWorkFile(const std::string& path)
    : _detectionId(0),
      _type(ActionWorkType_Yara),
      _path(path),
      _logLevel(common::LOGGING_OFF),
      _maxRunSecs(kDefaultMaxRunSecs),
      _deleteFiles(true) {
    throw common::Exception("not built yet");
}

}  // namespace action
}  // namespace indiscan
}  // namespace zelvor
