// Fuzzes the reading of the scanner's output by a YARA action: any bytes
// give rule names without blanks, each with targets that are not empty and
// hold no line feed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "actions/YaraActionHandler.hpp"

using zelvor::indiscan::action::YaraActionHandler;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    const YaraActionHandler::ScanResults::Ptr results = YaraActionHandler::parseResults(in);
    for (const auto& rule : *results) {
        if (rule.first.empty() || rule.first.find_first_of(" \n") != std::string::npos ||
            !rule.second || rule.second->empty()) {
            std::abort();
        }
        for (const std::string& target : *rule.second) {
            if (target.empty() || target.find('\n') != std::string::npos) {
                std::abort();
            }
        }
    }
    return 0;
}
