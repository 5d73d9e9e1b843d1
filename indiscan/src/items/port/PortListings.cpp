#include "items/port/PortListings.hpp"

#include <boost/make_shared.hpp>
#include <boost/regex.hpp>
#include <string>

namespace zelvor {
namespace indiscan {
namespace sensor {

namespace {

// Groups of one expression that give the item's texts; 0 gives empty text.
struct Groups {
    int protocol, localIP, localPort, remoteIP, remotePort, state, pid;
};

PortItem::Ptr itemOf(const boost::smatch& match, const Groups& g, const ProcessResolver& resolver) {
    const auto group = [&match](int index) {
        return index == 0 ? std::string() : match.str(index);
    };
    return PortItem::make("netstat", group(g.protocol), group(g.localIP), group(g.localPort),
                          group(g.remoteIP), group(g.remotePort), group(g.state), group(g.pid),
                          resolver);
}

// The netstat form: headings skipped until a line matches; after that the
// first line that does not match ends the listing.
PortItem::List::Ptr parseUntilNoMatch(std::istream& in, const boost::regex& expression,
                                      const Groups& groups, const ProcessResolver& resolver) {
    const PortItem::List::Ptr items = boost::make_shared<PortItem::List>();
    std::string line;
    while (std::getline(in, line)) {
        boost::smatch match;
        if (boost::regex_match(line, match, expression)) {
            items->push_back(itemOf(match, groups, resolver));
        } else if (!items->empty()) {
            break;
        }
    }
    return items;
}

}  // namespace

PortItem::List::Ptr parseNetstatLinux(std::istream& in, const ProcessResolver& resolver) {
    // The owner column is "<pid>/<program>" (the program's name may hold
    // blanks; netstat pads the line after it), or "-" when netstat cannot
    // name it (TIME_WAIT, another user's socket).
    static const boost::regex socketLine(
        "^(\\S+)\\s+\\d+\\s+\\d+\\s+((\\S+):(\\d+|\\*))\\s+((\\S+):(\\d+|\\*))\\s+((\\S+)\\s+)?"
        "((\\d+)\\/(.*\\S)|-)\\s*");
    static const Groups groups{1, 3, 4, 6, 7, 9, 11};
    const PortItem::List::Ptr items = boost::make_shared<PortItem::List>();
    std::string line;
    while (std::getline(in, line)) {
        boost::smatch match;
        if (boost::regex_match(line, match, socketLine)) {
            const PortItem::Ptr item = itemOf(match, groups, resolver);
            if (match[12].matched && match.str(12) != "0") {
                *item->Process = match.str(12);
            }
            items->push_back(item);
        } else if (!items->empty() && line.compare(0, 7, "Active ") == 0) {
            break;  // the next section (UNIX sockets)
        }
    }
    return items;
}

PortItem::List::Ptr parseNetstatWindows(std::istream& in, const ProcessResolver& resolver) {
    static const boost::regex socketLine(
        "^\\s*(\\S+)\\s+((\\S+):(\\d+|\\*))\\s+((\\S+):(\\d+|\\*))\\s+(([A-Z_]+)\\s+)?(\\d+)\\s*");
    return parseUntilNoMatch(in, socketLine, Groups{1, 3, 4, 6, 7, 9, 10}, resolver);
}

PortItem::List::Ptr parseNetstatMac(std::istream& in) {
    static const boost::regex socketLine(
        "^(\\S+)\\s+(\\d+)\\s+(\\d+)\\s+((\\S+)\\.(\\d+|\\*))\\s+((\\S+)\\.(\\d+|\\*))(\\s+([A-Z_]+"
        "))?"
        "\\s*");
    return parseUntilNoMatch(in, socketLine, Groups{1, 5, 6, 8, 9, 11, 0}, ProcessResolver());
}

PortItem::List::Ptr parseLsofMac(std::istream& in, const ProcessResolver& resolver) {
    static const boost::regex socketLine(
        "^\\S+\\s+(\\d+)\\s+\\S+\\s+\\S+\\s+\\S+\\s+\\S+\\s+\\S+\\s+(\\S+)\\s+(([\\d\\.]+|\\*):("
        "\\d+|"
        "\\*))(->([\\d\\.]+):(\\d+))?(\\s+\\((\\S+)\\))?");
    static const Groups groups{2, 4, 5, 7, 8, 10, 1};
    const PortItem::List::Ptr items = boost::make_shared<PortItem::List>();
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        boost::smatch match;
        if (boost::regex_match(line, match, socketLine)) {
            items->push_back(itemOf(match, groups, resolver));
        }
    }
    return items;
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
