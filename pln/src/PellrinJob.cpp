#include "PellrinJob.hpp"

#include <boost/make_shared.hpp>
#include <boost/property_tree/ptree.hpp>

#include "Encodings.hpp"
#include "Logging.hpp"
#include "QueueXml.hpp"

namespace pt = boost::property_tree;

namespace zelvor {
namespace pln {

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
    pt::ptree job;
    job.put("expire_seconds", expireSeconds);
    job.put("timeout_seconds", timeoutSeconds);
    job.put("script", common::base64_encode(script));
    job.put("script_type", scriptType);
    job.put("args", common::base64_encode(args));
    if (!workDigest.empty()) {
        job.put("work_digest", workDigest);
    }
    pt::ptree tree;
    tree.add_child("job", job);
    write_queue_file(path, tree);
}

}  // namespace pln
}  // namespace zelvor
