#pragma once

namespace zelvor {
namespace quillon {

// The whole program: reads the command line, relays the one request of
// standard input and returns the exit status (0 once a request has been
// handled, 1 when the command line or properties file is unusable).
int runQuillon(int argc, const char* const* argv);

}  // namespace quillon
}  // namespace zelvor
