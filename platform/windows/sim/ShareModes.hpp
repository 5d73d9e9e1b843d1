#pragma once
// Share modes across handles and processes. Each open that reads or writes
// marks what it does and what it denies others with shared locks on bytes
// far past any file's end, taken on a descriptor of its own (open file
// description locks): an open or a delete that would clash with another
// open's marks is refused with ERROR_SHARING_VIOLATION. The marks go with
// the descriptor, so a handle closed or a process ended gives them back.

#include "zwin/base.h"

namespace zelvor {
namespace platform {
namespace sim {

// Takes the marks of an open of fd (a regular file) with the access rights
// and share flags asked for, after checking every other open's. Returns the
// descriptor that holds them (-1 when the file takes no marks: a device, a
// pipe, a descriptor that cannot be opened again), or sets error to
// ERROR_SHARING_VIOLATION and returns -1.
int take_share_marks(int fd, DWORD access, DWORD share, DWORD& error);

// Whether some open of the file at the host path denies deleting it (a link
// is itself deleted, whatever it leads to).
bool delete_denied(const char* hostPath);

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
