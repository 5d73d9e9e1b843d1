#pragma once

#include <boost/filesystem/path.hpp>
#include <chrono>
#include <functional>

namespace zelvor {
namespace testing {

// Runs `action`, which reads whatever stands at `fifo` (a FIFO without a
// writer), in a second thread and tells whether it came back within the
// deadline. When it did not, a writer comes and goes once, so that a reader
// waiting in the open goes on and the test can end; the action is waited for
// either way. Exceptions of the action are passed on.
bool endsWithoutAWriter(const boost::filesystem::path& fifo, const std::function<void()>& action,
                        std::chrono::seconds deadline = std::chrono::seconds(10));

}  // namespace testing
}  // namespace zelvor
