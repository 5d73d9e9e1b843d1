/*
 * Maps error codes to message texts, starting from a fixed table of usual ones. The constructor
 * and reset() copy that table, and text() and noText() change the copy only. save() compares the
 * copy with the table and writes changed or added texts under "texts" and removed codes under
 * "without"; load() replays both lists over whatever is there, so it expects a reset area.
 */
#include "Errors.hpp"

#include <boost/property_tree/ptree.hpp>

namespace zelvor {
namespace platform {
namespace sim {

namespace {

// Built on the first call, so an Errors object made during static initialisation finds it ready.
// save() relies on it staying unchanged, as it is the base for the comparison.
const std::map<DWORD, std::string>& usualTexts() {
    static const std::map<DWORD, std::string> texts = {
        {0, "The operation completed successfully.\r\n"},
        {1, "Incorrect function.\r\n"},
        {2, "The system cannot find the file specified.\r\n"},
        {3, "The system cannot find the path specified.\r\n"},
        {5, "Access is denied.\r\n"},
        {6, "The handle is invalid.\r\n"},
        {8, "Not enough memory resources are available to process this command.\r\n"},
        {32, "The process cannot access the file because it is being used by another process.\r\n"},
        {33,
         "The process cannot access the file because another process has locked a portion of "
         "the file.\r\n"},
        {80, "The file exists.\r\n"},
        {87, "The parameter is incorrect.\r\n"},
        {126, "The specified module could not be found.\r\n"},
        {127, "The specified procedure could not be found.\r\n"},
        {158, "The segment is already unlocked.\r\n"},
        {183, "Cannot create a file when that file already exists.\r\n"},
        {234, "More data is available.\r\n"},
    };
    return texts;
}

}  // namespace

Errors::Errors() : _texts(usualTexts()) {}

Errors& Errors::text(DWORD code, const std::string& text) {
    _texts[code] = text;
    return *this;
}

Errors& Errors::noText(DWORD code) {
    _texts.erase(code);
    return *this;
}

// Null means that the code has no text, which differs from a text that is empty.
const std::string* Errors::find(DWORD code) const {
    const auto it = _texts.find(code);
    return it == _texts.end() ? nullptr : &it->second;
}

void Errors::reset() {
    _texts = usualTexts();
}

void Errors::save(boost::property_tree::ptree& out) const {
    boost::property_tree::ptree texts;
    boost::property_tree::ptree without;
    for (const auto& entry : _texts) {
        // A usual code with its usual text is skipped: 5 with "Access is denied." and its line end
        // is not written, 5 with other words is.
        const auto usual = usualTexts().find(entry.first);
        if (usual == usualTexts().end() || usual->second != entry.second) {
            texts.put(std::to_string(entry.first), entry.second);
        }
    }
    // Walks the usual table, not the copy, because a removed code no longer stands in the copy.
    for (const auto& entry : usualTexts()) {
        if (_texts.count(entry.first) == 0) {
            without.push_back(
                std::make_pair("", boost::property_tree::ptree(std::to_string(entry.first))));
        }
    }
    if (!texts.empty()) {
        out.add_child("texts", texts);
    }
    if (!without.empty()) {
        out.add_child("without", without);
    }
}

void Errors::load(const boost::property_tree::ptree& in) {
    if (const auto texts = in.get_child_optional("texts")) {
        for (const auto& entry : *texts) {
            // Base 0 lets a description write the code in decimal or hexadecimal, so "87" and
            // "0x57" are the same, but a leading zero means octal: "010" is 8. A key that does not
            // start with a number makes stoul throw.
            text(static_cast<DWORD>(std::stoul(entry.first, nullptr, 0)), entry.second.data());
        }
    }
    if (const auto without = in.get_child_optional("without")) {
        for (const auto& entry : *without) {
            noText(static_cast<DWORD>(std::stoul(entry.second.data(), nullptr, 0)));
        }
    }
}

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
