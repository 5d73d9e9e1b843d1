/*
 * Fills a script template line by line. The stream form of replace checks the template, turns the
 * replacement map into a list of placeholders and hands each line to replaceLine, which writes
 * straight to the stream. The file form collects that output in memory and then writes it out.
 * Neither form calls isPlainText, so a caller that needs the check makes it before filling.
 */
#include "background/BootstrapperScript.hpp"

#include <boost/filesystem/operations.hpp>
#include <fstream>
#include <sstream>
#include <vector>

#include "Exception.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

namespace {

// Points into the replacement map and owns nothing, so the map must stay unchanged while the
// template is filled.
struct Placeholder {
    const std::string* text;
    const std::string* value;
    size_t next;  // where it occurs next in the line, or npos
};

// One pass: at each step the earliest placeholder still ahead is replaced
// and the search goes on behind the text put in.
void replaceLine(const std::string& line, std::vector<Placeholder>& placeholders,
                 std::ostream& out) {
    // The list is reused for every line, so positions left from the line before are reset.
    for (Placeholder& p : placeholders) {
        p.next = line.find(*p.text);
    }
    size_t position = 0;
    while (true) {
        const Placeholder* first = nullptr;
        for (const Placeholder& p : placeholders) {
            if (p.next == std::string::npos) {
                continue;
            }
            if (first == nullptr || p.next < first->next ||
                (p.next == first->next && p.text->size() > first->text->size())) {
                first = &p;
            }
        }
        if (first == nullptr) {
            break;
        }
        out.write(line.data() + position, static_cast<std::streamsize>(first->next - position));
        out << *first->value;
        position = first->next + first->text->size();
        // Matches that now lie behind the position are searched again. In ||input||-||input|| the
        // first match ends at 9 and the next is found at 10; a placeholder at npos has no match
        // further on and is skipped.
        for (Placeholder& p : placeholders) {
            if (p.next != std::string::npos && p.next < position) {
                p.next = line.find(*p.text, position);
            }
        }
    }
    out.write(line.data() + position, static_cast<std::streamsize>(line.size() - position));
    out << '\n';
}

}  // namespace

BootstrapperScript::BootstrapperScript(const std::string& path) : _path(path) {}

bool BootstrapperScript::isPlainText(const std::string& text) {
    // Bytes above 0x7f fail every range whether char is signed or not; an empty text passes.
    for (const char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == ' ' || c == '%' || c == '+' || c == '/' ||
                           c == '=' || c == '.' || c == '_' || c == '~' || c == ':' || c == '-';
        if (!plain) {
            return false;
        }
    }
    return true;
}

void BootstrapperScript::replace(const Replacements::Ptr& replacements, std::ostream& out) const {
    boost::system::error_code ec;
    if (!boost::filesystem::exists(_path, ec)) {
        throw common::Exception("No such bootstrapper script : " + _path);
    }
    // Asked before opening: opening a FIFO waits for a writer, and the agent
    // waits on this run.
    if (!boost::filesystem::is_regular_file(_path, ec)) {
        throw common::Exception("Unable to read bootstrapper script : " + _path);
    }
    std::ifstream in(_path, std::ios::binary);
    if (!in) {
        throw common::Exception("Unable to read bootstrapper script : " + _path);
    }
    std::vector<Placeholder> placeholders;
    if (replacements) {
        for (const Replacements::value_type& entry : *replacements) {
            // An empty text matches everywhere and would not move the position on, so the loop in
            // replaceLine would not end.
            if (!entry.first.empty()) {
                placeholders.push_back({&entry.first, &entry.second, std::string::npos});
            }
        }
    }
    std::string line;
    while (std::getline(in, line)) {
        replaceLine(line, placeholders, out);
    }
    // getline stops at the end of the file and on a read error alike; bad() tells them apart.
    // Lines read before the error are already in the stream.
    if (in.bad()) {
        throw common::Exception("Unable to read bootstrapper script : " + _path);
    }
}

void BootstrapperScript::replace(const Replacements::Ptr& replacements,
                                 const std::string& path) const {
    // Filled first, so a template that cannot be read leaves no file behind.
    std::ostringstream script;
    replace(replacements, script);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << script.str();
    // Closing flushes the buffer, so a write that fails this late still shows in the check below.
    out.close();
    if (!out) {
        throw common::Exception("Unable to write bootstrap script : " + path);
    }
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
