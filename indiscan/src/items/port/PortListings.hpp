#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <istream>
#include <string>
#include <utility>
#include <vector>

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

// The rest of the stream, read in blocks.
std::string readAll(std::istream& in);

// A port listing's items in listing order, each built when first asked for
// and then kept: a question settled by its first hits builds only the items
// it reached, and an owner resolved for one indicator stays resolved for the
// next. A tool's output is read only as far as the items asked for.
class PortListing {
public:
    typedef boost::shared_ptr<PortListing> Ptr;

    // Items built already (the other tools' readers).
    explicit PortListing(const PortItem::List::Ptr& items);

    // The socket lines of a Linux "netstat -panW" output, chosen as
    // parseNetstatLinux chooses them; an item is read from its line when
    // asked for.
    static Ptr ofNetstatLinux(std::string output, const ProcessResolver& resolver);

    // Whether there is an index'th item; reads the output no further than
    // that item's line.
    bool has(std::size_t index);
    // How many items there are (the whole output read).
    std::size_t size();
    // The item of the index'th socket line (has(index)).
    const PortItem::Ptr& item(std::size_t index);
    // Every item, all built.
    const PortItem::List::Ptr& items();
    // The distinct pids the listing names, in the order first named; the
    // whole output read, no item built.
    std::vector<unsigned int> pids();

private:
    PortListing(std::string output, const ProcessResolver& resolver);

    // Reads on to the next socket line; false at the end of the listing.
    bool readLine();
    // How many items are known so far.
    std::size_t known() const;

    std::string _output;
    // Where reading goes on, and whether the listing has ended.
    std::size_t _next = 0;
    bool _ended = false;
    // Each socket line read so far: its start and length in _output.
    std::vector<std::pair<std::size_t, std::size_t>> _lines;
    ProcessResolver _resolver;
    // The items by line, as far as asked for; empty pointers until built.
    PortItem::List::Ptr _built;
};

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
