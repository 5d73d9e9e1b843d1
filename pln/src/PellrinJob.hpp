#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

namespace zelvor {
namespace pln {

// One queued job: a script (or, for "raw", a command line), how long it may
// run and how long its stored result stays valid. Kept on disk as an XML file.
class PellrinJob {
public:
    typedef boost::shared_ptr<PellrinJob> Ptr;

    static const std::string SCRIPT_TYPE_VBSCRIPT;    // "vbscript"
    static const std::string SCRIPT_TYPE_BASH;        // "bash"
    static const std::string SCRIPT_TYPE_BATCH;       // "batch"
    static const std::string SCRIPT_TYPE_RAWCOMMAND;  // "raw"

    PellrinJob(uint32_t timeoutSeconds, uint32_t expireSeconds, const std::string& script,
               const std::string& scriptType, const std::string& args);

    // Throws zelvor::common::Exception "Invalid job described in: <path>" on
    // any failure; never returns a partial job.
    static Ptr fromFile(std::string path);
    // Replaces the file at the path as a whole: readers see the old file or
    // the new one, never a part.
    void toFile(std::string path) const;

    uint32_t timeoutSeconds;  // 0: no limit
    uint32_t expireSeconds;   // lifetime of the result, from the job's start
    std::string script;
    std::string scriptType;
    std::string args;  // appended to the command line after the script's path
    // A strong digest of the question the job answers, handed on to its
    // result, so an answer is never taken for another question that shares
    // the job's name. Empty for jobs that answer no question.
    std::string workDigest;
};

}  // namespace pln
}  // namespace zelvor
