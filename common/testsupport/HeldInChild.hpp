#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace zelvor {
namespace testing {

// Something (a lock, typically) taken by a second process and held there
// until the object goes. The child runs `take`, which acquires and then
// calls the function it is given while it holds; that function returns when
// this object goes. When `take` fails to call it (or throws), the
// constructor throws std::runtime_error with `failure` (followed by ": " and
// the text of what `take` threw, if anything).
class HeldInChild {
public:
    typedef std::function<void(const std::function<void()>& holdUntilReleased)> Take;

    HeldInChild(const Take& take, const std::string& failure) {
        int ready[2];
        int release[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe2 failed");
        }
        _pid = ::fork();
        if (_pid < 0) {
            throw std::runtime_error("fork failed");
        }
        if (_pid == 0) {
            ::close(ready[0]);
            ::close(release[1]);  // so the parent's close is seen as the end
            try {
                take([&] {
                    const char byte = kHeld;
                    (void)::write(ready[1], &byte, 1);
                    char ignored;
                    (void)::read(release[0], &ignored, 1);
                });
            } catch (const std::exception& e) {
                const std::string reason = e.what();
                (void)::write(ready[1], reason.data(), reason.size());
            } catch (...) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        _release = release[1];
        std::string report;
        char buffer[256];
        for (ssize_t got; (got = ::read(ready[0], buffer, sizeof(buffer))) > 0;) {
            report.append(buffer, static_cast<size_t>(got));
            if (report[0] == kHeld) {
                break;
            }
        }
        ::close(ready[0]);
        if (report.empty() || report[0] != kHeld) {
            ::close(_release);
            ::waitpid(_pid, nullptr, 0);
            throw std::runtime_error(report.empty() ? failure : failure + ": " + report);
        }
    }
    ~HeldInChild() {
        ::close(_release);
        int status = 0;
        ::waitpid(_pid, &status, 0);
    }
    HeldInChild(const HeldInChild&) = delete;
    HeldInChild& operator=(const HeldInChild&) = delete;

    // The holding process.
    pid_t pid() const { return _pid; }

private:
    static const char kHeld = 1;

    pid_t _pid;
    int _release;
};

}  // namespace testing
}  // namespace zelvor
