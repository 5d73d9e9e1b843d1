#pragma once

namespace zelvor {
namespace listdlls {

// Kimbrel's entry point: lists the modules of every process, or of the
// processes named by "--pid", and returns the exit status (0 when the
// listing ran, 1 for usage and run errors).
int kimbrel_main(int argc, char* argv[]);

}  // namespace listdlls
}  // namespace zelvor
