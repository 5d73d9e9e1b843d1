#pragma once

namespace zelvor {
namespace dsk {

// Drosk's entry point: runs the command after the last "--" with a time
// limit and returns the exit status (1 for usage and internal errors, 3 when
// the time limit passed or a kill signal arrived).
int drosk_main(int argc, char* argv[]);

}  // namespace dsk
}  // namespace zelvor
