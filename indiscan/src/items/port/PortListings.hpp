#pragma once

#include <istream>

#include "items/port/PortItem.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

// Readers of the port-listing tools' output: one "netstat" item per socket
// line, in line order. A line that is not understood is never an error.

// "netstat -panW" on Linux. Lines before the first socket line (headings)
// and lines not understood are skipped; the listing ends at the next section
// heading ("Active ...", the UNIX sockets) after a socket line. A line
// without owner ("-") gives an item without pid; a program name (which may
// hold blanks) other than "0" becomes the item's Process.
PortItem::List::Ptr parseNetstatLinux(std::istream& in, const ProcessResolver& resolver);

// "netstat -aon" on Windows, and the macOS netstat listing (ports after a
// dot, no pid, no resolver): headings before the first socket line are
// skipped, and the first line not understood after it ends the listing.
PortItem::List::Ptr parseNetstatWindows(std::istream& in, const ProcessResolver& resolver);
PortItem::List::Ptr parseNetstatMac(std::istream& in);

// "lsof -n -i4 -P" on macOS: the heading is skipped, then every line is
// read; lines not understood (IPv6 ones among them) are skipped.
PortItem::List::Ptr parseLsofMac(std::istream& in, const ProcessResolver& resolver);

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
