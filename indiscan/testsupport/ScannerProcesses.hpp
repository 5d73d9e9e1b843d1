#pragma once

#include <sys/types.h>

#include <boost/filesystem/path.hpp>
#include <string>
#include <vector>

namespace zelvor {
namespace testing {

// The lines of a text, without their line feeds.
std::vector<std::string> linesOf(const std::string& text);

// True when the process is gone, or a zombie no one has collected yet.
bool processEnded(pid_t pid);

// The processes whose parent is `parent`.
std::vector<unsigned int> childrenOf(unsigned int parent);

// Waits until `parent` has started the YARA scanner (a child whose program is
// named yara) and the scanner holds `file` open: past its set-up, which
// arranges for it to end with its parent. Gives the scanner's id; false when
// the deadline passed first or the parent has more than one child.
bool waitForScannerOn(unsigned int parent, const boost::filesystem::path& file, pid_t& scanner);

}  // namespace testing
}  // namespace zelvor
