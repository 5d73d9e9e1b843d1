// The event logs of Windows: System, Security and Application, each read
// newest first back to the question's look-back start, one item per record
// with every property but the user filled from the record at once.
#include <boost/make_shared.hpp>

#include "Logging.hpp"
#include "WindowsEventLog.hpp"
#include "items/eventlog/EventLogItemHandler.hpp"

// A record of a Windows event log. Its account is looked up only when a
// term on User is evaluated.
class WindowsEventLogItem : public zelvor::indiscan::sensor::EventLogItem {
public:
    explicit WindowsEventLogItem(unsigned int recordNumber)
        : EventLogItem(recordNumber, bindingFor(this)) {}

    void setUserSid(const boost::shared_ptr<std::string>& sid) { _userSid = sid; }

    bool fetchUser() {
        if (!_userSid) {
            User->setNull();
            return true;
        }
        try {
            *User = zelvor::common::WindowsEventLog::resolveUserName(_userSid);
        } catch (const std::exception& e) {
            LOG_DEBUG("No user for event record " << RecordNumber->value() << ": " << e.what());
            User->setNull();
        }
        return true;
    }

private:
    // Every property but User is assigned by the generator before the item
    // is evaluated.
    static Binding bindingFor(WindowsEventLogItem* self) {
        Binding binding;
        binding.callbackFor =
            [self](const std::string& name) -> zelvor::indiscan::sensor::fetch_property_callback_t {
            if (name == "User") {
                return [self]() { return self->fetchUser(); };
            }
            return &zelvor::indiscan::sensor::fail_fetch;
        };
        binding.emptyTextsAreValues = true;
        return binding;
    }

    boost::shared_ptr<std::string> _userSid;
};

// The records of one log, newest first, until the first one older than the
// look-back start.
class WindowsEventLogItemGenerator : public zelvor::indiscan::sensor::IEventLogItemGenerator {
public:
    WindowsEventLogItemGenerator(const std::string& logName, std::time_t since)
        : _since(since), _logName(logName) {
        try {
            _log = boost::make_shared<zelvor::common::WindowsEventLog>(logName);
            _log->setReadBackwards();
        } catch (const std::exception& e) {
            _log.reset();
            _openError = e.what();
            LOG_ERROR("Failed to open event log "
                      << logName << ". No items will be scanned for this event log");
        }
    }

    // Why the log could not be opened; "" when it was.
    const std::string& openError() const { return _openError; }

    zelvor::indiscan::sensor::EventLogItem::Ptr nextItem() override {
        using zelvor::common::WindowsEventLog;
        using zelvor::indiscan::sensor::time_t_ToISO8601;
        if (!_log) {
            return nullptr;
        }
        const EVENTLOGRECORD* record = _log->getNextRecord();
        if (record == nullptr) {
            return nullptr;
        }
        if (static_cast<std::time_t>(record->TimeGenerated) < _since) {
            LOG_INFO("Log item " << _logName << " " << record->RecordNumber
                                 << " time=" << time_t_ToISO8601(record->TimeGenerated)
                                 << " is older than the search back time of "
                                 << time_t_ToISO8601(_since) << ". This is the exit condition.");
            return nullptr;
        }
        const auto item = boost::make_shared<WindowsEventLogItem>(record->RecordNumber);
        std::string source;
        std::string computer;
        WindowsEventLog::parseAdditionalFields(record, source, computer);
        *item->EventCode = record->EventID & 0xFFFF;
        *item->EventIdentifier = record->EventID;
        *item->Category = record->EventCategory;
        *item->ComputerName = computer;
        *item->Source = source;
        *item->EventType = record->EventType;
        *item->LogFile = _log->logName();
        *item->Type = WindowsEventLog::getEventTypeName(record->EventType);
        *item->TimeCreated = time_t_ToISO8601(record->TimeGenerated);
        *item->TimeWritten = time_t_ToISO8601(record->TimeWritten);
        try {
            *item->Message = _log->getMessage(record);
        } catch (const std::exception& e) {
            LOG_DEBUG("No message for event record " << record->RecordNumber << ": " << e.what());
            item->Message->setNull();
        }
        try {
            *item->CategoryString = _log->getCategoryName(record);
        } catch (const std::exception& e) {
            LOG_DEBUG("No category for event record " << record->RecordNumber << ": " << e.what());
            item->CategoryString->setNull();
        }
        item->setUserSid(WindowsEventLog::getUserSid(record));
        LOG_TRACE("Generated EventLogItem: " << item->toStr());
        return item;
    }

private:
    zelvor::common::WindowsEventLog::Ptr _log;
    std::time_t _since;
    std::string _logName;
    std::string _openError;
};

namespace zelvor {
namespace indiscan {
namespace sensor {

EventLogItem::Ptr EventLogItem::make(unsigned int recordNumber) {
    return boost::make_shared<WindowsEventLogItem>(recordNumber);
}

void EventLogItemHandler::searchLogs(const EvaluationContext::Ptr& context,
                                     const OpenIocIndicator::List::Ptr& indicators,
                                     std::time_t since) {
    for (const char* logName : {"System", "Security", "Application"}) {
        evaluateAgainst(logName, context, indicators, since);
    }
}

void EventLogItemHandler::evaluateAgainst(const std::string& logName,
                                          const EvaluationContext::Ptr& context,
                                          const OpenIocIndicator::List::Ptr& indicators,
                                          std::time_t since) {
    boost::shared_ptr<WindowsEventLogItemGenerator> opened;
    try {
        opened = boost::make_shared<WindowsEventLogItemGenerator>(logName, since);
    } catch (const std::exception& e) {
        addMessageResult(indicators, SEVERITY_WARNING,
                         "Failed to open event log " + logName + ": " + e.what());
        return;
    }
    // A log that cannot be opened (Security without the right to read it)
    // would otherwise look like a log without a match.
    if (!opened->openError().empty()) {
        addMessageResult(indicators, SEVERITY_WARNING,
                         "Failed to open event log " + logName + ": " + opened->openError());
        return;
    }
    IEventLogItemGenerator::Ptr generator = opened;
    evaluateAgainst(generator, context, indicators);
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
