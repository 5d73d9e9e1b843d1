#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace zelvor {
namespace testing {

// A TCP server on 127.0.0.1 (port 0) for one connection. It records every
// byte it receives and plays a script: canned bytes in chosen splits, waits
// on conditions (so each split reaches the client as a block of its own),
// half-close or reset. Once the script is done it reads until the client
// closes.
class ScriptedServer {
public:
    struct Step {
        enum class Kind { Send, WaitUntil, WaitUntilTaken, WaitForRequestEnd, ShutdownSend, Reset };
        Kind kind;
        std::string bytes;
        std::function<bool()> condition;
    };
    static Step send(const std::string& bytes) { return {Step::Kind::Send, bytes, nullptr}; }
    static Step waitUntil(std::function<bool()> condition) {
        return {Step::Kind::WaitUntil, "", std::move(condition)};
    }
    // Waits until the client has read every byte sent so far, so the next
    // send reaches it as a read of its own.
    static Step waitUntilTaken() { return {Step::Kind::WaitUntilTaken, "", nullptr}; }
    // Reads until the client shuts down its sending side.
    static Step waitForRequestEnd() { return {Step::Kind::WaitForRequestEnd, "", nullptr}; }
    static Step shutdownSend() { return {Step::Kind::ShutdownSend, "", nullptr}; }
    // Closes at once with a reset, whatever is unread.
    static Step reset() { return {Step::Kind::Reset, "", nullptr}; }

    explicit ScriptedServer(std::vector<Step> script,
                            std::chrono::milliseconds deadline = std::chrono::seconds(30));
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    int port() const { return _port; }
    // Ends the server once the client is done (call after the client ended)
    // and returns what it received; empty when nobody connected.
    std::string received();
    // Whether every step of the script ran before its deadline.
    bool scriptCompleted() const { return _completed; }

private:
    void serve();
    void play(int connection);
    bool drain(int connection, int timeoutMs);

    std::vector<Step> _script;
    std::chrono::steady_clock::time_point _deadline;
    int _listener = -1;
    int _port = 0;
    std::atomic<bool> _stop{false};
    std::atomic<bool> _completed{false};
    bool _peerDone = false;
    std::string _received;
    std::thread _thread;
};

// A port on 127.0.0.1 where nothing listens (bound once, then released).
int refusedPort();

}  // namespace testing
}  // namespace zelvor
