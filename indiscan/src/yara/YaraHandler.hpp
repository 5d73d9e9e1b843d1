#pragma once

#include <chrono>
#include <string>

#include "program/DocumentTypeHandler.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

// "Yara": a question of YARA rules over a path, the running processes or
// the live files. A foreground run only queues it; the background run writes
// the rule text to a file, runs the scanner of the tools directory and turns
// each distinct line it prints into a hit line.
class YaraHandler : public DocumentTypeHandler {
public:
    typedef std::chrono::steady_clock SteadyClock;

    static constexpr unsigned int kJobTimeoutSeconds = 120;
    static constexpr unsigned int kResultExpireSeconds = 600;
    // The scanner's own limit, inside the job's.
    static constexpr unsigned int kScanSeconds = 115;
    // Left between the scanner's end and the run's, for the answer to go out.
    static constexpr unsigned int kRunEndMarginSeconds = 2;
    static constexpr unsigned int kMaxOutputMb = 64;
    static constexpr unsigned int kMaxUniqueResults = 32;
    // Relative to the installation directory, on POSIX systems (Windows
    // chooses between two builds: yara::scanner_program).
    static const std::string kScannerProgram;  // "Tools/Vantro/yara"

    YaraHandler();
    ~YaraHandler() override;

    // Runs one scanner command until it ends, until the deadline, or (with
    // stopOnFirstHit) until its first line is out; adds its distinct lines
    // as hit lines.
    void runYaraInline(bool stopOnFirstHit, const std::string& indicatorId,
                       const std::string& command, SteadyClock::time_point deadline,
                       ResultLines::Ptr& results);

protected:
    void evaluate_internal(bool background, unsigned int selfKill, const std::string& features,
                           const std::string& input, ResultLines::Ptr& results) override;
};

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
