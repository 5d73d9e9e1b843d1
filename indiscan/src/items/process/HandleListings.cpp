#include "items/process/HandleListings.hpp"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/make_shared.hpp>
#include <boost/regex.hpp>
#include <string>

#include "Conversions.hpp"
#include "Exception.hpp"
#include "Logging.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

namespace {

// The list of the id, created at its first handle.
ProcessHandleDocumentType::List::Ptr& listOf(HandleTable& table, unsigned int pid) {
    ProcessHandleDocumentType::List::Ptr& list = table[pid];
    if (!list) {
        list = boost::make_shared<ProcessHandleDocumentType::List>();
    }
    return list;
}

bool toPid(const std::string& text, unsigned int& pid) {
    try {
        pid = common::string_to_uint(text);
        return true;
    } catch (const common::Exception&) {
        return false;  // out of range: not a line of ours
    }
}

// Output written on Windows ends its lines with CR LF.
std::istream& readLine(std::istream& in, std::string& line) {
    if (std::getline(in, line) && !line.empty() && line[line.size() - 1] == '\r') {
        line.erase(line.size() - 1);
    }
    return in;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// lsof pads its columns to one width over the whole output, so every name
// starts where the heading's NAME does. A name with blanks ("/tmp/a b/x")
// or after a blank column (DEL lines have no SIZE/OFF) is only whole when
// read from there.
std::string lsofName(const std::string& line, size_t nameColumn, const std::string& fromFields) {
    if (nameColumn == std::string::npos || nameColumn == 0 || line.size() <= nameColumn ||
        !isBlank(line[nameColumn - 1]) || isBlank(line[nameColumn])) {
        return fromFields;
    }
    const std::string whole = line.substr(nameColumn);
    // The column must end with what the fields found, else the line is not
    // aligned after all.
    if (whole.size() < fromFields.size() ||
        whole.compare(whole.size() - fromFields.size(), std::string::npos, fromFields) != 0) {
        return fromFields;
    }
    return whole;
}

}  // namespace

HandleTable parseLsofHandles(std::istream& in) {
    static const boost::regex handleLine(
        "^\\s*\\S+\\s+(\\d+)\\s+\\S+\\s+\\S+\\s+(\\S+)\\s+\\S+\\s+\\S+\\s+(\\S+\\s+)?(.*)");
    HandleTable table;
    std::string line;
    if (!readLine(in, line)) {
        return table;
    }
    const size_t nameColumn =
        line.find(" NAME") == std::string::npos ? std::string::npos : line.find(" NAME") + 1;
    while (readLine(in, line)) {
        boost::smatch match;
        unsigned int pid = 0;
        if (!boost::regex_match(line, match, handleLine) || !toPid(match.str(1), pid)) {
            continue;
        }
        listOf(table, pid)
            ->push_back(boost::make_shared<ProcessHandleDocumentType>(
                match.str(2), lsofName(line, nameColumn, match.str(4))));
    }
    return table;
}

HandleTable parseHandleToolHandles(std::istream& in) {
    static const boost::regex heading("^\\s*(\\S+)\\s+pid:\\s+(\\d+)\\s+.*");
    static const boost::regex handleLine(
        "^\\s*([a-fA-F0-9]+):\\s+(\\w+)\\s+(\\(\\S+\\)\\s+)?(.*)\\s*");
    HandleTable table;
    ProcessHandleDocumentType::List::Ptr current;
    std::string line;
    while (readLine(in, line)) {
        boost::smatch match;
        unsigned int pid = 0;
        if (boost::regex_match(line, match, heading) && toPid(match.str(2), pid)) {
            LOG_TRACE("Found pid " << pid << " in handles");
            current = boost::make_shared<ProcessHandleDocumentType::List>();
            table[pid] = current;
        } else if (current && boost::regex_match(line, match, handleLine)) {
            current->push_back(boost::make_shared<ProcessHandleDocumentType>(
                match.str(2),
                boost::algorithm::to_lower_copy(boost::algorithm::trim_copy(match.str(4)))));
        }
    }
    return table;
}

void assignHandles(const HandleTable& table, const ProcessItem::List& processes) {
    for (const ProcessItem::Ptr& process : processes) {
        const unsigned int pid = process->PID->value();
        const HandleTable::const_iterator found = table.find(pid);
        if (found != table.end()) {
            LOG_TRACE("Matched pid " << pid << ". setting handles to what we found");
            *process->Handles = found->second;
        } else {
            LOG_TRACE("Did not match pid " << pid << ". Setting handles to null");
            process->Handles->setNull();
        }
    }
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
