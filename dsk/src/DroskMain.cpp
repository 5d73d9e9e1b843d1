/*
 * Sets up process-wide signal and assertion handling, then hands over to drosk_main.
 */
#include "AssertionHandler.hpp"
#include "DroskProgram.hpp"
#include "Subprocess.hpp"

int main(int argc, char* argv[]) {
    zelvor::common::reset_child_signal_handling();
    zelvor::common::setAssertionExitStatus(2);
    return zelvor::dsk::drosk_main(argc, argv);
}
