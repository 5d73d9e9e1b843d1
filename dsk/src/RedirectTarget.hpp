#pragma once

#include <boost/filesystem/path.hpp>
#include <functional>

namespace zelvor {
namespace dsk {

// Delivers a finished capture file to the target the caller named, as a
// shell redirection would, but never losing the old content to a failure:
// - what the path resolves to decides, links followed;
// - a regular file is replaced by a new file written beside it and renamed
//   over it once complete, keeping its mode (and its owner, where allowed);
//   a link to it stays a link;
// - anything else that exists (a device, a FIFO with its reader, a terminal)
//   is written into, never replaced; a FIFO without a reader is an error,
//   not a wait;
// - a link that names nothing yet is written through, creating its file;
// - a new target gets mode 0666 less the umask.
// The copy reads and writes, so source and target may lie on different file
// systems. Throws zelvor::common::Exception when the target did not receive
// the whole output. A copy into a full target (a FIFO whose reader does not
// read) waits for room only while `stopRequested` does not hold, and a
// signal always ends such a wait: a stop, whenever it came, ends the copy at
// its next wait instead of leaving it blocked.
void deliver_capture(const boost::filesystem::path& capture, const boost::filesystem::path& target,
                     const std::function<bool()>& stopRequested);

}  // namespace dsk
}  // namespace zelvor
