#include "FifoReader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <future>

namespace zelvor {
namespace testing {

bool endsWithoutAWriter(const boost::filesystem::path& fifo, const std::function<void()>& action,
                        std::chrono::seconds deadline) {
    std::future<void> done = std::async(std::launch::async, action);
    const bool ended = done.wait_for(deadline) == std::future_status::ready;
    if (!ended) {
        // Succeeds only while a reader waits in the open, which is the case here.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) {
            ::close(writer);
        }
    }
    done.get();
    return ended;
}

}  // namespace testing
}  // namespace zelvor
