/*
 * Puts a collecting channel into the root logger for as long as a capture lives. Messages the
 * logger lets through land in the collector's list, which the queries read, and one of them may
 * fire the armed action.
 */
#include "LogCapture.hpp"

#include "Logging.hpp"

namespace zelvor {
namespace testing {

class LogCapture::Collector : public Poco::Channel {
public:
    void log(const Poco::Message& message) override {
        texts.push_back(message.getText());
        if (action && message.getText().find(trigger) != std::string::npos) {
            // The action is moved out before it runs, so a message it logs itself, even one
            // containing the trigger, finds nothing armed and cannot start it again.
            std::function<void()> once;
            once.swap(action);
            once();
        }
    }
    std::vector<std::string> texts;
    std::string trigger;
    std::function<void()> action;
};

LogCapture::LogCapture(int priority)
    : _collector(new Collector),
      _previousChannel(common::rootLogger().getChannel()),
      _previousLevel(common::rootLogger().getLevel()) {
    common::rootLogger().setChannel(_collector);
    common::rootLogger().setLevel(priority);
}

LogCapture::~LogCapture() {
    common::rootLogger().setChannel(_previousChannel);
    common::rootLogger().setLevel(_previousLevel);
}

std::vector<std::string> LogCapture::messages() const {
    return _collector->texts;
}

void LogCapture::whenLogged(const std::string& text, std::function<void()> action) {
    _collector->trigger = text;
    _collector->action = std::move(action);
}

size_t LogCapture::count(const std::string& text) const {
    size_t n = 0;
    for (const auto& message : _collector->texts) {
        if (message.find(text) != std::string::npos) {
            ++n;
        }
    }
    return n;
}

}  // namespace testing
}  // namespace zelvor
