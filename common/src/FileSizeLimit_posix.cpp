/*
 * Ignores SIGXFSZ while the object lives, so an oversized write returns EFBIG, then restores the
 * saved disposition; overlapping objects must therefore end in reverse order.
 */
#include <signal.h>

#include "FileSizeLimit.hpp"

namespace zelvor {
namespace common {

struct FileSizeLimitFailsWrites::Previous {
    struct sigaction action;
};

FileSizeLimitFailsWrites::FileSizeLimitFailsWrites() : _previous(new Previous) {
    struct sigaction ignore;
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ignore.sa_flags = 0;
    ::sigaction(SIGXFSZ, &ignore, &_previous->action);
}

FileSizeLimitFailsWrites::~FileSizeLimitFailsWrites() {
    ::sigaction(SIGXFSZ, &_previous->action, nullptr);
}

}  // namespace common
}  // namespace zelvor
