#pragma once

namespace zelvor {
namespace indiscan {
namespace sensor {
namespace yara {

// The exit statuses of the YARA scanner (Tools/Vantro/yara) that its callers
// tell apart.

// The scan went through everything it was given (unreadable entries are
// listed on standard error).
const int kScanCompleted = 0;
// Nothing was scanned: bad command line, rules that do not compile, a rule
// file, manifest or target that cannot be read. The first line on standard
// error says why.
const int kScanFailed = 1;
// The scan went through, but left entries out for the scanner's own limits
// (descriptors, memory, a process's time budget): its hits stand, and the
// first line on standard error says what was left out.
const int kScanIncomplete = 3;

}  // namespace yara
}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
