#include "AssertionHandler.hpp"
#include "PellrinProgram.hpp"
#include "Subprocess.hpp"

int main(int argc, char* argv[]) {
    zelvor::common::reset_child_signal_handling();
    // A failed assertion is an internal error.
    zelvor::common::setAssertionExitStatus(1);
    return zelvor::pln::pellrin_main(argc, argv);
}
