/*
 * Has failed assertions exit with 2, then returns kimbrel_main's status.
 */
#include "AssertionHandler.hpp"
#include "KimbrelProgram.hpp"

int main(int argc, char* argv[]) {
    zelvor::common::setAssertionExitStatus(2);
    return zelvor::listdlls::kimbrel_main(argc, argv);
}
