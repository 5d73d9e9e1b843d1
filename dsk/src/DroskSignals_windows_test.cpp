// Kill requests reach the wrapper's flag through the C runtime's signals.
#include <gtest/gtest.h>

#include <csignal>

#include "Drosk.hpp"

using zelvor::dsk::install_kill_handlers;
using zelvor::dsk::killed;

TEST(WindowsKillHandlers, TermAndInterruptSetTheKillFlag) {
    install_kill_handlers();
    for (const int signal : {SIGTERM, SIGINT}) {
        killed = 0;
        ASSERT_EQ(0, std::raise(signal)) << signal;
        EXPECT_EQ(1, killed) << signal;
    }
    killed = 0;
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
}
