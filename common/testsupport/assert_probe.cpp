// Fails an internal assertion as a program would: argv[1] is the exit status
// the program sets, argv[2] "msg" asks for the message form, argv[3] a log level.
#include <cstdlib>
#include <iostream>
#include <string>

#include "AssertionHandler.hpp"
#include "Logging.hpp"

int main(int argc, char** argv) {
    zelvor::common::setAssertionExitStatus(argc > 1 ? std::atoi(argv[1]) : 1);
    if (argc > 3) {
        zelvor::common::_LoggingLevel level = zelvor::common::LOGGING_OFF;
        zelvor::common::logging_level_from_word(argv[3], level);
        zelvor::common::setup_stderr_logging(level);
    }
    std::cout << "before" << std::endl;
    int a = 1;
    int b = 2;
    if (argc > 2 && std::string(argv[2]) == "msg") {
        BOOST_ASSERT_MSG(a == b, "values differ");
    } else {
        BOOST_ASSERT(a == b);
    }
    std::cout << "not reached" << std::endl;
    return 0;
}
