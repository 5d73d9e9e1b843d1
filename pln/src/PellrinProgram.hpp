#pragma once

namespace zelvor {
namespace pln {

// Pellrin's entry point: runs the queue in the program's own directory once
// and returns the exit status (0 also for usage errors, 1 for internal errors).
int pellrin_main(int argc, char* argv[]);

}  // namespace pln
}  // namespace zelvor
