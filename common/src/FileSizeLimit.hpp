#pragma once

#include <memory>

namespace zelvor {
namespace common {

// While it lives, a write beyond the process's file-size limit fails with an
// error the writer can report, instead of ending the process with a signal
// (SIGXFSZ) and leaving half-done work behind. Nothing on platforms without
// that signal. Process-wide: for a single-threaded stretch of work.
class FileSizeLimitFailsWrites {
public:
    FileSizeLimitFailsWrites();
    ~FileSizeLimitFailsWrites();
    FileSizeLimitFailsWrites(const FileSizeLimitFailsWrites&) = delete;
    FileSizeLimitFailsWrites& operator=(const FileSizeLimitFailsWrites&) = delete;

private:
    struct Previous;  // the disposition to restore, where there is one
    std::unique_ptr<Previous> _previous;
};

}  // namespace common
}  // namespace zelvor
