#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// The few C-runtime calls that differ per platform; one body per platform.
namespace zelvor {
namespace quillon {
namespace platform {

// A write to a closed pipe or socket must fail with an error, not end the
// program by a signal.
void ignoreBrokenPipe();

// Switches a standard stream to binary mode (no line-end translation).
void setBinaryMode(std::FILE* stream);

// Creates or opens `path` for reading and writing, held so that no other
// Quillon can hold it at the same time, and empties it. Returns nullptr when
// another process holds it (heldElsewhere set) or it cannot be opened.
std::FILE* openExclusive(const std::string& path, bool& heldElsewhere);

// Opens `path` for appending, or emptied, creating it readable and writable
// by its owner only (a debug log holds what the relay carried). Returns
// nullptr when it cannot be opened.
std::FILE* openOwnerOnly(const std::string& path, bool empty);

// Deletes a file opened by openExclusive while it is still held (so another
// process's file of the same name is never deleted), then closes it.
void removeExclusive(std::FILE* file, const std::string& path);

// The receive buffer size to ask for on the destination connection, or 0 to
// leave it to the system.
int receiveBufferSize();

// Reads up to `size` bytes; fewer only at the end of input or on an error.
std::size_t readBlock(char* buffer, std::size_t size, std::FILE* input);

}  // namespace platform
}  // namespace quillon
}  // namespace zelvor
