#pragma once

namespace zelvor {
namespace pln {

// Takes (F_WRLCK) or gives up (F_UNLCK) the whole-file lock of an open file
// description; waits when asked. 0, or -1 with errno (EAGAIN or EACCES when
// another holder has it). One body per platform.
int set_file_lock(int descriptor, short type, bool wait);

}  // namespace pln
}  // namespace zelvor
