#include "items/port/PortListings.hpp"

#include <algorithm>
#include <boost/assert.hpp>
#include <boost/make_shared.hpp>
#include <boost/regex.hpp>
#include <boost/utility/string_view.hpp>
#include <istream>
#include <string>
#include <unordered_set>

#include "Conversions.hpp"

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

namespace {

// The blanks of the "C" locale, as the other listings' expressions read \s.
// (\t, \n, \v, \f and \r are adjacent codes.)
bool isBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool allDigits(boost::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A netstat socket line read left to right: whitespace-separated fields,
// the owner column last.
class LineReader {
public:
    explicit LineReader(boost::string_view line) : _rest(line) {}

    // The next field; empty when the line ends or a blank comes first.
    boost::string_view field() {
        size_t end = 0;
        while (end < _rest.size() && !isBlank(_rest[end])) {
            ++end;
        }
        const boost::string_view found = _rest.substr(0, end);
        _rest.remove_prefix(end);
        return found;
    }

    // At least one blank, all of them skipped.
    bool blanks() {
        size_t end = 0;
        while (end < _rest.size() && isBlank(_rest[end])) {
            ++end;
        }
        _rest.remove_prefix(end);
        return end > 0;
    }

    boost::string_view rest() const { return _rest; }

private:
    boost::string_view _rest;
};

// "<host>:<port>" split at its last colon (":::22" is "::" and 22); the
// port is a number or "*".
bool splitAddress(boost::string_view field, boost::string_view& host, boost::string_view& port) {
    const size_t colon = field.rfind(':');
    if (colon == boost::string_view::npos || colon == 0) {
        return false;
    }
    host = field.substr(0, colon);
    port = field.substr(colon + 1);
    return port == "*" || allDigits(port);
}

// The owner column up to the line's end: "<pid>/<program>" (the program
// may hold blanks; trailing ones are padding) or "-".
bool readOwner(boost::string_view owner, boost::string_view& pid, boost::string_view& program) {
    while (!owner.empty() && isBlank(owner.back())) {
        owner.remove_suffix(1);
    }
    if (owner == "-") {
        pid = program = boost::string_view();
        return true;
    }
    const size_t slash = owner.find('/');
    if (slash == boost::string_view::npos || slash + 1 == owner.size() ||
        !allDigits(owner.substr(0, slash))) {
        return false;
    }
    pid = owner.substr(0, slash);
    program = owner.substr(slash + 1);
    return true;
}

struct SocketLine {
    boost::string_view protocol, localIP, localPort, remoteIP, remotePort, state, pid, program;
};

// One socket line of "netstat -panW": protocol, two queue counts, the local
// and the remote address, the state (absent for most UDP lines) and the
// owner. The state is taken when what follows it still reads as an owner.
bool readSocketLine(boost::string_view text, SocketLine& line) {
    LineReader reader(text);
    line.protocol = reader.field();
    if (line.protocol.empty() || !reader.blanks() || !allDigits(reader.field()) ||
        !reader.blanks() || !allDigits(reader.field()) || !reader.blanks() ||
        !splitAddress(reader.field(), line.localIP, line.localPort) || !reader.blanks() ||
        !splitAddress(reader.field(), line.remoteIP, line.remotePort) || !reader.blanks()) {
        return false;
    }
    const boost::string_view afterAddresses = reader.rest();
    line.state = reader.field();
    if (!line.state.empty() && reader.blanks() &&
        readOwner(reader.rest(), line.pid, line.program)) {
        return true;
    }
    line.state = boost::string_view();
    return readOwner(afterAddresses, line.pid, line.program);
}

std::string textOf(boost::string_view view) {
    return std::string(view.data(), view.size());
}

}  // namespace

std::string readAll(std::istream& in) {
    std::string text;
    // Sized at once where the stream can tell its size: growing the text
    // step by step copies and touches it again and again.
    const std::istream::pos_type start = in.tellg();
    if (start != std::istream::pos_type(-1) && in.seekg(0, std::ios::end)) {
        const std::istream::pos_type end = in.tellg();
        in.seekg(start);
        if (end != std::istream::pos_type(-1) && end > start) {
            text.reserve(static_cast<std::size_t>(end - start));
        }
    }
    in.clear(in.rdstate() & ~std::ios::failbit);
    char block[65536];
    while (in.read(block, sizeof(block)) || in.gcount() > 0) {
        text.append(block, static_cast<std::size_t>(in.gcount()));
    }
    return text;
}

PortItem::List::Ptr parseNetstatLinux(std::istream& in, const ProcessResolver& resolver) {
    return PortListing::ofNetstatLinux(readAll(in), resolver)->items();
}

PortListing::PortListing(const PortItem::List::Ptr& items) : _ended(true), _built(items) {}

PortListing::PortListing(std::string output, const ProcessResolver& resolver)
    : _output(std::move(output)),
      _resolver(resolver),
      _built(boost::make_shared<PortItem::List>()) {
    // Room for every line, reserved but touched only as lines are read.
    _lines.reserve(_output.size() / 64 + 1);
}

PortListing::Ptr PortListing::ofNetstatLinux(std::string output, const ProcessResolver& resolver) {
    return Ptr(new PortListing(std::move(output), resolver));
}

bool PortListing::readLine() {
    // Thousands of lines: read field by field, as an expression costs more
    // than building the items. The owner column is "<pid>/<program>" (the
    // program's name may hold blanks; netstat pads the line after it), or "-"
    // when netstat cannot name it (TIME_WAIT, another user's socket).
    SocketLine socket;
    while (!_ended && _next < _output.size()) {
        const std::size_t start = _next;
        std::size_t end = _output.find('\n', start);
        if (end == std::string::npos) {
            end = _output.size();
        }
        _next = end + 1;
        const boost::string_view line(_output.data() + start, end - start);
        if (readSocketLine(line, socket)) {
            _lines.emplace_back(start, end - start);
            return true;
        }
        if (!_lines.empty() && line.starts_with("Active ")) {
            break;  // the next section (UNIX sockets)
        }
    }
    _ended = true;
    return false;
}

std::size_t PortListing::known() const {
    // Items built already have no lines; items read from lines are never
    // built ahead of them.
    return std::max(_lines.size(), _built->size());
}

bool PortListing::has(std::size_t index) {
    while (index >= known() && readLine()) {
    }
    return index < known();
}

std::size_t PortListing::size() {
    while (readLine()) {
    }
    return known();
}

const PortItem::Ptr& PortListing::item(std::size_t index) {
    BOOST_ASSERT_MSG(index < known(), "index < known()");
    if (index >= _built->size()) {
        _built->resize(index + 1);
    }
    PortItem::Ptr& item = (*_built)[index];
    if (!item) {
        SocketLine socket;
        const std::pair<std::size_t, std::size_t>& line = _lines[index];
        readSocketLine(boost::string_view(_output.data() + line.first, line.second), socket);
        item = PortItem::make("netstat", textOf(socket.protocol), textOf(socket.localIP),
                              textOf(socket.localPort), textOf(socket.remoteIP),
                              textOf(socket.remotePort), textOf(socket.state), textOf(socket.pid),
                              _resolver);
        if (!socket.program.empty() && socket.program != "0") {
            *item->Process = textOf(socket.program);
        }
    }
    return item;
}

const PortItem::List::Ptr& PortListing::items() {
    const std::size_t count = size();
    _built->resize(count);
    for (std::size_t index = 0; index < count; ++index) {
        item(index);
    }
    return _built;
}

std::vector<unsigned int> PortListing::pids() {
    const std::size_t count = size();
    std::vector<unsigned int> pids;
    std::unordered_set<unsigned int> named;
    for (std::size_t index = 0; index < count; ++index) {
        unsigned int pid = 0;
        if (index < _built->size() && (*_built)[index]) {
            const PortItem& item = *(*_built)[index];
            if (!item.PID->isSet() || item.PID->isNull()) {
                continue;
            }
            pid = item.PID->value();
        } else {
            SocketLine socket;
            const std::pair<std::size_t, std::size_t>& line = _lines[index];
            readSocketLine(boost::string_view(_output.data() + line.first, line.second), socket);
            if (socket.pid.empty()) {
                continue;
            }
            try {
                pid = common::string_to_uint(textOf(socket.pid));
            } catch (const std::exception&) {
                continue;  // beyond a pid's range: its item fails to build, too
            }
        }
        if (named.insert(pid).second) {
            pids.push_back(pid);
        }
    }
    return pids;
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
