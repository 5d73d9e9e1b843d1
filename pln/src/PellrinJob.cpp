/*
 * Converts jobs to queue files and back. The two directions must agree on the field names under
 * "job" and on which fields are base64: script and arguments are encoded, since they may hold line
 * breaks and markup characters.
 */
#include "PellrinJob.hpp"

#include <boost/make_shared.hpp>
#include <boost/property_tree/ptree.hpp>

#include "Encodings.hpp"
#include "Logging.hpp"
#include "QueueXml.hpp"

namespace pt = boost::property_tree;

namespace zelvor {
namespace pln {

// These values are written into job files and compared in processJob, so changing one makes jobs
// already queued unknown.
const std::string PellrinJob::SCRIPT_TYPE_VBSCRIPT = "vbscript";
const std::string PellrinJob::SCRIPT_TYPE_BASH = "bash";
const std::string PellrinJob::SCRIPT_TYPE_BATCH = "batch";
const std::string PellrinJob::SCRIPT_TYPE_RAWCOMMAND = "raw";

PellrinJob::PellrinJob(uint32_t timeoutSeconds, uint32_t expireSeconds, const std::string& script,
                       const std::string& scriptType, const std::string& args)
    : timeoutSeconds(timeoutSeconds),
      expireSeconds(expireSeconds),
      script(script),
      scriptType(scriptType),
      args(args) {}

PellrinJob::Ptr PellrinJob::fromFile(std::string path) {
    Ptr job;
    read_queue_file(path, "job file", "Invalid job described in: ", [&job](const pt::ptree& tree) {
        // A file without a script type is read as vbscript, and one without a digest gives an
        // empty digest.
        job = boost::make_shared<PellrinJob>(
            unsigned_field(tree, "job.timeout_seconds"), unsigned_field(tree, "job.expire_seconds"),
            base64_field(tree, "job.script"),
            tree.get<std::string>("job.script_type", SCRIPT_TYPE_VBSCRIPT),
            base64_field(tree, "job.args"));
        job->workDigest = tree.get<std::string>("job.work_digest", "");
    });
    return job;
}

void PellrinJob::toFile(std::string path) const {
    LOG_INFO("Saving job file to: " << path);
    // Base64 turns three bytes into four, so 300 bytes of script and arguments are estimated at
    // 400.
    QueueFileText text("job", (script.size() + args.size()) * 4 / 3);
    text.add("expire_seconds", expireSeconds)
        .add("timeout_seconds", timeoutSeconds)
        .addBase64("script", script)
        .add("script_type", scriptType)
        .addBase64("args", args);
    if (!workDigest.empty()) {
        text.add("work_digest", workDigest);
    }
    text.write(path);
}

}  // namespace pln
}  // namespace zelvor
