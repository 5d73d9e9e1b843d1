#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Message.h>

#include <functional>
#include <string>
#include <vector>

namespace zelvor {
namespace testing {

// Collects what the root logger emits while the object lives (at the given
// priority and above), then puts the logger's channel and level back.
class LogCapture {
public:
    explicit LogCapture(int priority = Poco::Message::PRIO_TRACE);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Texts of the messages so far, in order.
    std::vector<std::string> messages() const;
    // How many messages contain the text.
    size_t count(const std::string& text) const;
    bool contains(const std::string& text) const { return count(text) > 0; }

    // Runs the action once, inside the logging call, the first time a message
    // containing the text is logged: a way to act at an exact point of a run.
    void whenLogged(const std::string& text, std::function<void()> action);

private:
    class Collector;
    Poco::AutoPtr<Collector> _collector;
    Poco::AutoPtr<Poco::Channel> _previousChannel;
    int _previousLevel;
};

}  // namespace testing
}  // namespace zelvor
