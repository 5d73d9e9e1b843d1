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
// constructor throws std::runtime_error with `failure`.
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
                    const char byte = 1;
                    (void)::write(ready[1], &byte, 1);
                    char ignored;
                    (void)::read(release[0], &ignored, 1);
                });
            } catch (...) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        _release = release[1];
        char byte = 0;
        const bool held = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        if (!held) {
            ::close(_release);
            ::waitpid(_pid, nullptr, 0);
            throw std::runtime_error(failure);
        }
    }
    ~HeldInChild() {
        ::close(_release);
        int status = 0;
        ::waitpid(_pid, &status, 0);
    }
    HeldInChild(const HeldInChild&) = delete;
    HeldInChild& operator=(const HeldInChild&) = delete;

private:
    pid_t _pid;
    int _release;
};

}  // namespace testing
}  // namespace zelvor
