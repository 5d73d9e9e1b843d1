#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "Containers.hpp"
#include "Logging.hpp"

namespace Poco {
namespace JSON {
class Object;
}
}  // namespace Poco

namespace zelvor {
namespace indiscan {
namespace action {

// The kinds of action a work file can name.
enum ActionWorkType {
    ActionWorkType_Yara = 1,
};

// What an action scans: a path, the files running processes hold open, or
// (when both are given) the live files.
class YaraTargetWork {
public:
    typedef boost::shared_ptr<YaraTargetWork> Ptr;

    YaraTargetWork();
    virtual ~YaraTargetWork();

    const std::string& path_name() const { return _pathName; }
    void path_nameIs(const std::string& name) { _pathName = name; }
    bool isPath() const { return !_pathName.empty(); }
    bool isLiveFiles() const { return _liveFiles; }
    void isLiveFilesIs(bool flag) { _liveFiles = flag; }

private:
    std::string _pathName;
    bool _liveFiles;
};

// One action as the handlers see it.
class ActionWork {
public:
    typedef boost::shared_ptr<ActionWork> Ptr;
    typedef common::Vector<std::string> Names;

    virtual ~ActionWork();

    virtual ActionWorkType type() const = 0;
    virtual uint32_t detectionId() const = 0;
    // Plain file names in the start directory; null when the work gives none.
    virtual Names::Ptr files() const = 0;
    // Null when the work gives none.
    virtual Names::Ptr rules() const = 0;
    // LOGGING_OFF for no file logging.
    virtual common::_LoggingLevel logLevel() const = 0;
    virtual unsigned int maxRunTimeSecs() const = 0;
    virtual bool deleteFiles() const = 0;
    // Null when the work gives none.
    virtual YaraTargetWork::Ptr yaraTarget() const = 0;
};

// The JSON work file of an action, read and checked once by the constructor,
// which throws common::Exception on the first bad key.
class ActionWorkFile : public ActionWork {
public:
    typedef boost::shared_ptr<ActionWorkFile> Ptr;

    // Run limit when the work gives none (or 0).
    static const unsigned int kDefaultMaxRunSecs = 600;

    explicit ActionWorkFile(const std::string& path);

    ActionWorkType type() const override { return _type; }
    uint32_t detectionId() const override { return _detectionId; }
    Names::Ptr files() const override { return _files; }
    Names::Ptr rules() const override { return _rules; }
    common::_LoggingLevel logLevel() const override { return _logLevel; }
    unsigned int maxRunTimeSecs() const override { return _maxRunSecs; }
    bool deleteFiles() const override { return _deleteFiles; }
    YaraTargetWork::Ptr yaraTarget() const override { return _yaraTarget; }

private:
    uint32_t _detectionId;
    ActionWorkType _type;
    Names::Ptr _files;
    Names::Ptr _rules;
    std::string _path;
    common::_LoggingLevel _logLevel;
    YaraTargetWork::Ptr _yaraTarget;
    unsigned int _maxRunSecs;
    bool _deleteFiles;
};

// The key readers of the work file, in the order the constructor calls
// them. Each throws common::Exception with the text the agent sees.
ActionWorkType parseActionType(const Poco::JSON::Object& work);
// A whole number other than 0, given as a number or as digits.
uint32_t parseDetectionId(const Poco::JSON::Object& work);
// Null when absent; every name is a plain file name (isPlainFileName), none
// of the action's own (ActionDirectories::isActionsOwnName).
ActionWork::Names::Ptr parseOptionalFiles(const Poco::JSON::Object& work);
ActionWork::Names::Ptr parseOptionalRules(const Poco::JSON::Object& work);
common::_LoggingLevel parseLogLevel(const Poco::JSON::Object& work);
YaraTargetWork::Ptr parseYaraTarget(const Poco::JSON::Object& work);
// kDefaultMaxRunSecs when absent; 0 is kept (the constructor replaces it).
unsigned int parseMaxRunSecs(const Poco::JSON::Object& work);
bool parseDeleteFiles(const Poco::JSON::Object& work, bool defaultValue);

}  // namespace action
}  // namespace indiscan
}  // namespace zelvor
